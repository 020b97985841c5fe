#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <ctime>

// A Windows-style time record as the database layer hands times over: year,
// month, day of week, day, hour, minute, second, milliseconds. Times read
// from the database carry 0 as day of week and milliseconds.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t dayOfWeek = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
};

// The calendar time `tm` (local or UTC, as the caller made it), day of week
// and milliseconds 0.
SystemTime FromTm(const std::tm& tm);
// A time read from a TIMESTAMP column, day of week and milliseconds 0.
SystemTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts);
// A TIMESTAMP parameter with the system's fraction of half a second.
SQL_TIMESTAMP_STRUCT ToTimestamp(const SystemTime& t);
