#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "CentralStation/Alarms/AlarmRec.h"
#include "data/DbTime.h"
#include "foundation/TextBounds.h"

// What the record-to-row conversions of the shared-alarm table and the
// alarm history share: the panel ids of an alarm body, text fields that may
// lack their terminator, and the record's local time.
namespace alarmrow {

inline constexpr std::size_t kBodyAlarmCity = 12;
inline constexpr std::size_t kBodyAlarmCsid = 14;
inline constexpr std::size_t kBodyAlarmAccount = 16;
inline constexpr int kLocalYearBase = 2000;

inline std::string_view FieldText(const char* field, std::size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// Copies a text field into another, cut to the target (never inside a
// character) and terminated.
template <std::size_t N, std::size_t M>
void CopyText(char (&to)[N], const char (&from)[M]) {
  CopyBounded(to, N, FieldText(from, M));
}

// Body bytes 16-17 as four hexadecimal digits.
template <std::size_t N>
void AccountText(const AlarmRec& rec, char (&to)[N]) {
  static_assert(N >= 5);
  std::snprintf(to, N, "%2.2X%2.2X", rec.body[kBodyAlarmAccount], rec.body[kBodyAlarmAccount + 1]);
}

// The record's local time (year - 2000, month, day, hour, minute, second).
inline SystemTime LocalTimeOf(const AlarmRec& rec) {
  SystemTime t;
  t.year = static_cast<std::uint16_t>(rec.localTime[0] + kLocalYearBase);
  t.month = rec.localTime[1];
  t.day = rec.localTime[2];
  t.hour = rec.localTime[3];
  t.minute = rec.localTime[4];
  t.second = rec.localTime[5];
  return t;
}

}  // namespace alarmrow
