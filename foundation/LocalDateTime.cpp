/*
 * Builds the date and time text of a local time. FormatLocalDateTime checks the fields and copies
 * them into a std::tm. It then picks a POSIX locale from LanguageId: the table entry for a set id,
 * or the user's default for 0. It formats that locale's short date and a clock part with
 * strftime_l, and rejects any part longer than its cap.
 */
#include "foundation/LocalDateTime.h"

#include <ctime>
#include <langinfo.h>
#include <memory>
#include <string_view>

#include "foundation/Language.h"
#include "foundation/Locales.h"
#include "foundation/Utf16.h"

namespace {

constexpr std::size_t kDateChars = 20;
constexpr std::size_t kTimeChars24 = 12;
constexpr std::size_t kTimeCharsUser = 9;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month indexes kDays, so it must already be 1 to 12. FieldsValid's && chain checks the month
  // before it calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool FieldsValid(const platform::LocalTime& t) {
  return t.year >= 1601 && t.year <= 30827 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour <= 23 &&
         t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59 &&
         t.millisecond >= 0 && t.millisecond <= 999;
}

// Formats `format` in `locale`; "" when the text does not fit in maxChars.
std::u16string Format(const char* format, const std::tm& tm, locale_t locale,
                      std::size_t maxChars) {
  char buffer[128];
  const std::size_t length = ::strftime_l(buffer, sizeof buffer, format, &tm, locale);
  // strftime_l returns 0 both when the text and its terminator do not fit in 128 bytes and when
  // the result is empty. Both give "", which the caller treats as failure.
  if (length == 0) return u"";
  std::u16string text = ToUtf16(std::string_view(buffer, length));
  // The cap counts UTF-16 units after conversion, not UTF-8 bytes, so multi-byte scripts are not
  // cut short by their byte length.
  return text.size() <= maxChars ? text : u"";
}

// True when the locale's own time format counts hours 1 to 12.
bool UsesTwelveHours(locale_t locale) {
  const std::string_view format = ::nl_langinfo_l(T_FMT, locale);
  // In strftime formats, %I, %l and %r all print the hour on a 12-hour clock.
  return format.find("%I") != std::string_view::npos ||
         format.find("%l") != std::string_view::npos ||
         format.find("%r") != std::string_view::npos;
}

}  // namespace

bool FormatLocalDateTime(const platform::LocalTime& time, std::u16string& out) {
  if (!FieldsValid(time)) return false;
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0: 2024-03-05 gives tm_year 124 and tm_mon 2. The
  // milliseconds are checked but not formatted.
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;

  const int languageId = LanguageId.load();
  std::unique_ptr<LocaleHandle> locale;
  // A set id that is not in the locale table leaves locale null, so the call returns false with
  // out cleared.
  if (languageId != 0) {
    if (const LocaleEntry* entry = FindLocale(languageId)) {
      locale = std::make_unique<LocaleHandle>(*entry);
    }
  } else {
    locale = std::make_unique<LocaleHandle>();
  }
  // out is cleared only after the field check, so invalid fields leave it untouched. From here on,
  // a failure leaves whatever part was already formatted.
  out.clear();
  if (locale == nullptr || locale->Get() == static_cast<locale_t>(0)) return false;

  const std::u16string date = Format(::nl_langinfo_l(D_FMT, locale->Get()), tm, locale->Get(), kDateChars);
  if (date.empty()) return false;
  out = date + u" ";
  // With a set language the clock is always 24-hour. With id 0 the 12-hour form has no %p, so no
  // AM/PM mark is printed.
  const std::u16string clock =
      languageId != 0 ? Format("%H:%M:%S", tm, locale->Get(), kTimeChars24)
                      : Format(UsesTwelveHours(locale->Get()) ? "%I:%M:%S" : "%H:%M:%S", tm,
                               locale->Get(), kTimeCharsUser);
  if (clock.empty()) return false;
  out += clock;
  return true;
}
