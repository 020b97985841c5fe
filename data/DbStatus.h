#pragma once
#include "foundation/Result.h"

// What a call of the data layer can answer beside its value.
enum class DbStatus {
  kOk,         // done; the value is there
  kNotFound,   // the call ran and found no such row
  kDuplicate,  // the call ran and found the row already stored
  kRefused,    // the arguments were refused: nothing was called
  kFailed,     // no connection, or the call failed: nothing is known
  kNotValid,   // the database is not valid (or no QueryMaker): nothing was called
};

// A data-layer answer: the status and, with kOk, the value.
template <typename T>
using DbResult = Result<DbStatus, T>;
