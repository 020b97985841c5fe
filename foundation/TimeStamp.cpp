/*
 * Reads the clock as UTC broken-down time to fill the 6-byte stamp and to count seconds from a day
 * number, and turns local now plus an offset into a time.
 */
#include "foundation/TimeStamp.h"

#include <chrono>

namespace {

std::tm UtcNow(const platform::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm;
}

}  // namespace

bool GetTimeStamp(std::uint8_t* out, const platform::Clock& clock) {
  const std::tm tm = UtcNow(clock);
  // Only the low byte of the year past 2000 is kept: 2024 gives 24.
  out[0] = static_cast<std::uint8_t>(tm.tm_year + 1900 - 2000);
  out[1] = static_cast<std::uint8_t>(tm.tm_mon + 1);
  out[2] = static_cast<std::uint8_t>(tm.tm_mday);
  out[3] = static_cast<std::uint8_t>(tm.tm_hour);
  out[4] = static_cast<std::uint8_t>(tm.tm_min);
  out[5] = static_cast<std::uint8_t>(tm.tm_sec);
  return true;
}

bool CheckTimeStamp(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  for (int i = 0; i < 5; ++i) {
    if (a[i] != b[i]) return false;
  }
  // An unsigned absolute difference, so 10 against 13 gives 3 either way.
  const unsigned difference = a[5] > b[5] ? a[5] - b[5] : b[5] - a[5];
  return difference < limit;
}

int JulianDayNumber(int month, int day, int year) {
  if (month == 0 || day == 0 || year == 0) return 0;
  int m = month;
  int y = year;
  // January and February count as months 13 and 14 of the year before, so a leap day falls at the
  // end of the counted year.
  if (m <= 2 && y > 0) {
    m += 12;
    y -= 1;
  }
  int b = 0;
  // The Gregorian correction applies from the reform date on.
  if (static_cast<long>(y) * 10000 + m * 100 + day >= 15821015L) {
    // For 1 January 2000: m 13, y 1999, a 19, b -13; then 730134 + 428 + 1 - 13 + 1720994 gives
    // 2451544.
    const int a = y / 100;
    b = 2 - a + a / 4;
  }
  const double c = y < 1 ? 0.75 : 0.0;
  return static_cast<int>(365.25 * y - c) + static_cast<int>(30.6001 * (m + 1)) + day + b +
         1720994;
}

std::uint32_t GetUTCTimeSeconds(const platform::Clock& clock) {
  const std::tm tm = UtcNow(clock);
  const auto days = static_cast<std::uint32_t>(
      JulianDayNumber(tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900));
  const auto secondsOfDay =
      static_cast<std::uint32_t>(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  return days * 86400u + secondsOfDay;
}

platform::LocalTime GetLocalTimeAfter(int seconds, const platform::Clock& clock) {
  return platform::ToLocalTime(clock.Now() + std::chrono::seconds(seconds));
}

std::time_t GetTimeAfter(int seconds, const platform::Clock& clock) {
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  // tm_sec may leave 0-59; mktime carries it, so 50 plus 30 becomes 20 seconds of the next minute.
  tm.tm_sec += seconds;
  return std::mktime(&tm);
}

void SecondsToHMS(unsigned total, unsigned& hours, unsigned& minutes, unsigned& seconds) {
  hours = total / 3600;
  minutes = (total % 3600) / 60;
  seconds = total % 60;
}
