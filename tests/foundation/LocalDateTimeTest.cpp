/*
 * FormatLocalDateTime checks each field of a local time and, only when all are valid, writes the
 * short date and a 24-hour time in the locale of the current language. An invalid time returns
 * false and leaves the output string as it was. LanguageId picks the locale, and 0 means the
 * user's locale; TearDown puts the default back.
 */
#include "foundation/LocalDateTime.h"

#include <gtest/gtest.h>

#include "foundation/Language.h"

namespace {

class LocalDateTimeTest : public ::testing::Test {
 protected:
  void TearDown() override { LanguageId = kDefaultLanguageId; }
};

}  // namespace

TEST_F(LocalDateTimeTest, FieldChecks) {
  LanguageId = kDefaultLanguageId;
  struct Case {
    platform::LocalTime time;
    bool valid;
  };
  // Years run from 1601 and 30828 is rejected. Days are checked against the month and leap years,
  // and hour, minute, second and millisecond must be below 24, 60, 60 and 1000.
  const Case cases[] = {
      {{2026, 12, 15, 0, 15, 0, 0}, true},
      {{2024, 2, 29, 23, 59, 59, 999}, true},  // a leap day
      {{1601, 1, 1, 0, 0, 0, 0}, true},
      {{2026, 12, 15, 24, 0, 0, 0}, false},
      {{2026, 13, 15, 0, 15, 0, 0}, false},
      {{1600, 12, 15, 0, 15, 0, 0}, false},
      {{30828, 1, 1, 0, 0, 0, 0}, false},
      {{2026, 2, 29, 0, 0, 0, 0}, false},      // no 29 February in 2026
      {{2026, 4, 31, 0, 0, 0, 0}, false},
      {{2026, 1, 0, 0, 0, 0, 0}, false},
      {{2026, 1, 1, 0, 60, 0, 0}, false},
      {{2026, 1, 1, 0, 0, 60, 0}, false},
      {{2026, 1, 1, 0, 0, 0, 1000}, false},
  };
  for (const Case& c : cases) {
    std::u16string out = u"untouched";
    EXPECT_EQ(FormatLocalDateTime(c.time, out), c.valid)
        << c.time.year << "-" << c.time.month << "-" << c.time.day << " " << c.time.hour;
    if (!c.valid) {
      EXPECT_EQ(out, u"untouched");
    }
  }
}

TEST_F(LocalDateTimeTest, EnglishDateAndTwentyFourHourTime) {
  LanguageId = kDefaultLanguageId;
  std::u16string out;
  ASSERT_TRUE(FormatLocalDateTime({2026, 12, 5, 0, 15, 7, 0}, out));
  // The short date puts the month first in US English ("12/05/26" or
  // "12/05/2026", whichever English locale the machine has).
  EXPECT_EQ(out.substr(0, 6), u"12/05/");
  // The time part is the last nine characters: a space and then HH:MM:SS with a zero-padded hour,
  // even at 00.
  EXPECT_EQ(out.substr(out.size() - 9), u" 00:15:07");
  EXPECT_LE(out.size(), 20u + 1u + 12u);

  ASSERT_TRUE(FormatLocalDateTime({2026, 12, 5, 23, 1, 2, 0}, out));
  EXPECT_EQ(out.substr(out.size() - 9), u" 23:01:02");
}

TEST_F(LocalDateTimeTest, NoLanguageUsesTheUserLocale) {
  LanguageId = 0;
  std::u16string out;
  ASSERT_TRUE(FormatLocalDateTime({2026, 12, 5, 13, 15, 7, 0}, out));
  // The user locale may use a 12- or 24-hour clock, so both forms of 13:15:07 are accepted; the
  // time is whatever follows the last space.
  const std::u16string time = out.substr(out.rfind(u' ') + 1);
  EXPECT_TRUE(time == u"13:15:07" || time == u"01:15:07") ;
}
