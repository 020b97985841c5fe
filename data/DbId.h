#pragma once

// A row id of the database: a bigint from 1 there, held here as a double,
// which the ids are bound as (SQL_C_DOUBLE) and compared as; every id up to
// 2^53 is exact. A negative id (-1) is "none" or "not saved yet".
using DbId = double;
