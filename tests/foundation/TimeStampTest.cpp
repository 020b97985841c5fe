/*
 * Tests the time-stamp helpers on fixed instants from a manual clock: Julian day numbers, a
 * six-byte UTC stamp and its closeness check, a 32-bit count of UTC seconds, later local times and
 * the split of seconds into hours, minutes and seconds. Utc builds instants with timegm, so they
 * do not depend on the local zone. UtcZone sets TZ to UTC for the tests that read local time and
 * afterwards restores the earlier value, or its absence.
 */
#include "foundation/TimeStamp.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace {

using std::chrono::system_clock;

// tm_year counts from 1900 and tm_mon from 0, and timegm reads the fields as UTC.
system_clock::time_point Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return system_clock::from_time_t(timegm(&tm));
}

// Runs the test body with local time equal to UTC.
class UtcZone {
 public:
  // Whether TZ was set is kept apart from its value, so the destructor can unset it rather than
  // restore an empty one. tzset makes later local-time conversions see each change.
  UtcZone() {
    const char* old = std::getenv("TZ");
    hadTz_ = old != nullptr;
    if (hadTz_) oldTz_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcZone() {
    if (hadTz_) {
      ::setenv("TZ", oldTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};

}  // namespace

TEST(TimeStampTest, JulianDayNumbersOfKnownDates) {
  struct Case {
    int month, day, year, expected;
  };
  // Each expected value is one less than the day number in its comment, for example 2451544 for 1
  // January 2000. A zero month, day or year gives 0.
  const Case cases[] = {
      {1, 1, 2000, 2451544},   // JDN 2451545
      {10, 15, 1582, 2299160}, // first Gregorian day, JDN 2299161
      {10, 4, 1582, 2299159},  // last Julian day, the day before it
      {2, 29, 2024, 2460369},  // January and February count as months 13 and 14
      {1, 1, 1970, 2440587},
      {12, 31, 1999, 2451543},
      {0, 1, 2000, 0},
      {1, 0, 2000, 0},
      {1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JulianDayNumber(c.month, c.day, c.year), c.expected)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(TimeStampTest, StampIsUtcFields) {
  // The stamp holds the year modulo 100, then month, day, hour, minute and second, so 2026-12-15
  // 04:05:59 gives {26, 12, 15, 4, 5, 59}.
  platform::ManualClock clock(Utc(2026, 12, 15, 4, 5, 59));
  std::uint8_t stamp[kTimeStampSize] = {};
  ASSERT_TRUE(GetTimeStamp(stamp, clock));
  const std::uint8_t expected[kTimeStampSize] = {26, 12, 15, 4, 5, 59};
  for (int i = 0; i < kTimeStampSize; ++i) EXPECT_EQ(stamp[i], expected[i]) << i;
}

TEST(TimeStampTest, CheckTimeStampEdges) {
  const std::uint8_t base[6] = {26, 12, 15, 4, 5, 10};
  struct Case {
    std::uint8_t other[6];
    unsigned limit;
    bool match;
  };
  // A match needs the first five bytes to be equal and the seconds to differ by less than the
  // limit, in either direction.
  const Case cases[] = {
      {{26, 12, 15, 4, 5, 15}, 6, true},   // 5 s apart, limit 6
      {{26, 12, 15, 4, 5, 5}, 6, true},    // the other way
      {{26, 12, 15, 4, 5, 16}, 6, false},  // 6 s is not below 6
      {{26, 12, 15, 4, 5, 10}, 0, false},  // limit 0 matches nothing
      {{26, 12, 15, 4, 6, 10}, 60, false}, // another minute
      {{26, 12, 15, 5, 5, 10}, 6, false},
      {{26, 12, 16, 4, 5, 10}, 6, false},
      {{26, 11, 15, 4, 5, 10}, 6, false},
      {{25, 12, 15, 4, 5, 10}, 6, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckTimeStamp(base, c.other, c.limit), c.match)
        << int(c.other[4]) << ":" << int(c.other[5]) << " limit " << c.limit;
  }
  // Close in time but across a minute boundary.
  const std::uint8_t before[6] = {26, 12, 15, 4, 5, 59};
  const std::uint8_t after[6] = {26, 12, 15, 4, 6, 0};
  // 59 and 0 are one second apart, but the minute bytes differ, so the check fails.
  EXPECT_FALSE(CheckTimeStamp(before, after, 6));
}

TEST(TimeStampTest, UtcSecondsWrapLikeUnsigned32Bits) {
  const auto when = Utc(2026, 12, 15, 4, 5, 6);
  platform::ManualClock clock(when);
  const long long secondsSinceEpoch = system_clock::to_time_t(when);
  const long long days = secondsSinceEpoch / 86400 + 2440587;  // day number of 1 January 1970
  // Days times 86400 is about 2.1e11, beyond 32 bits, so the cast keeps only the low 32 bits, as
  // GetUTCTimeSeconds must.
  const auto reference = static_cast<std::uint32_t>(
      static_cast<unsigned long long>(days * 86400 + secondsSinceEpoch % 86400));
  EXPECT_EQ(GetUTCTimeSeconds(clock), reference);
}

TEST(TimeStampTest, LaterTimesCrossTheYear) {
  UtcZone utc;
  platform::ManualClock clock(Utc(2026, 12, 31, 23, 59, 30));
  // 23:59:30 plus 45 s is 00:00:15 of the next day, crossing into 2027; with UtcZone, local time
  // equals UTC.
  const platform::LocalTime later = GetLocalTimeAfter(45, clock);
  EXPECT_EQ(later.year, 2027);
  EXPECT_EQ(later.month, 1);
  EXPECT_EQ(later.day, 1);
  EXPECT_EQ(later.hour, 0);
  EXPECT_EQ(later.minute, 0);
  EXPECT_EQ(later.second, 15);
  EXPECT_EQ(GetTimeAfter(45, clock), system_clock::to_time_t(clock.Now()) + 45);
  // Negative offsets move back in time.
  EXPECT_EQ(GetTimeAfter(-30, clock), system_clock::to_time_t(clock.Now()) - 30);
}

TEST(TimeStampTest, SecondsToHMSTable) {
  struct Case {
    unsigned total, h, m, s;
  };
  // 2592000 s gives 720 hours, so hours are not wrapped into days.
  const Case cases[] = {{0, 0, 0, 0}, {59, 0, 0, 59}, {90, 0, 1, 30},
                        {3600, 1, 0, 0}, {86399, 23, 59, 59}, {2592000, 720, 0, 0}};
  for (const Case& c : cases) {
    // The outputs start at 9 so that an output left unwritten would show.
    unsigned h = 9, m = 9, s = 9;
    SecondsToHMS(c.total, h, m, s);
    EXPECT_EQ(h, c.h) << c.total;
    EXPECT_EQ(m, c.m) << c.total;
    EXPECT_EQ(s, c.s) << c.total;
  }
}
