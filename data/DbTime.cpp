/*
 * Converts times between std::tm, the ODBC TIMESTAMP struct and SystemTime field by field; day of
 * week and milliseconds stay 0 on the way in.
 */
#include "data/DbTime.h"

namespace {
// Half a second in nanoseconds, the unit of the TIMESTAMP fraction field.
constexpr SQLUINTEGER kHalfSecondFraction = 500000000;
}

SystemTime FromTm(const std::tm& tm) {
  SystemTime t;
  // tm counts years from 1900 and months from 0, so both are shifted: tm_mon 0 becomes month 1.
  t.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(tm.tm_mon + 1);
  t.day = static_cast<std::uint16_t>(tm.tm_mday);
  t.hour = static_cast<std::uint16_t>(tm.tm_hour);
  t.minute = static_cast<std::uint16_t>(tm.tm_min);
  t.second = static_cast<std::uint16_t>(tm.tm_sec);
  return t;
}

SystemTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  SystemTime t;
  t.year = static_cast<std::uint16_t>(ts.year);
  t.month = ts.month;
  t.day = ts.day;
  t.hour = ts.hour;
  t.minute = ts.minute;
  t.second = ts.second;
  return t;
}

SQL_TIMESTAMP_STRUCT ToTimestamp(const SystemTime& t) {
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(t.year);
  ts.month = t.month;
  ts.day = t.day;
  ts.hour = t.hour;
  ts.minute = t.minute;
  ts.second = t.second;
  // The milliseconds of t are ignored; every written timestamp carries half a second.
  ts.fraction = kHalfSecondFraction;
  return ts;
}
