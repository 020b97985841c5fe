#pragma once
#include <string>

#include "platform/Clock.h"

// The date and time text of a local time for grids and lists.
//
// Checks the fields first: year 1601 to 30827, month 1 to 12, a day that
// exists in that month, hour 0 to 23, minute and second 0 to 59, millisecond
// 0 to 999; any other value returns false and leaves `out` untouched.
// With LanguageId set: the short date of that language's locale (at most 20
// characters), a blank and the time with seconds in 24-hour form (at most
// 12 characters). With LanguageId 0: the same from the user's default locale,
// the time in that locale's hour form without an AM/PM mark (at most 9
// characters). Returns true when both parts were formatted; otherwise false
// with whatever was formatted in `out`.
bool FormatLocalDateTime(const platform::LocalTime& time, std::u16string& out);
