/*
 * Tests the text helpers for requests. `ParseCommand` maps a request text to a command code and
 * fills in its bracketed argument. `DecodeSubscriberStatusChange` turns a fixed-length hex record
 * into a `SubscriberStatusChangeRec`. `ParseDecimalArgument` reads a leading decimal number. Each
 * table of cases runs in a loop and prints the input on failure.
 */
#include "CommonSVCMonComm/StatusCommands.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusCommands, ParsesRequestTexts) {
  struct Case {
    std::string text;
    int code;
    std::string argument;
  };
  // The argument is taken even when the code is unknown, as the missing ";" case shows. A trailing
  // zero byte is ignored. An argument of 298 characters is kept, but at 299 it comes back empty
  // while the code is still recognised.
  const Case cases[] = {
      {"CMD=STATUS;", kCmdStatus, ""},
      {std::string("CMD=STATUS;\0", 12), kCmdStatus, ""},
      {"CMD=AUTOTEST;", kCmdAutoTest, ""},
      {"CMD=OVLTEST;", kCmdOvlTest, ""},
      {"CMD=OVLREGISTER;", kCmdOvlRegister, ""},
      {"CMD=OVLUNREGISTER;", kCmdOvlUnregister, ""},
      {"CMD=OVLSETPIN(12345);", kCmdOvlSetPin, "12345"},
      {"CMD=CFGREFRESH;", kCmdCfgRefresh, ""},
      {"CMD=CFGREFRESHONLY;", kCmdCfgRefreshOnly, ""},
      {"CMD=SETRECOVERYMODE(1);", kCmdSetRecoveryMode, "1"},
      {"CMD=SETINSTALLCODE(ABCDEF012345);", kCmdSetInstallCode, "ABCDEF012345"},
      {"CMD=DASHBOARDSTATUS;", kCmdDashboardStatus, ""},
      {"CMD=SUBSCRIBERSTATUSCHANGE(00);", kCmdSubscriberStatusChange, "00"},
      {"CMD=OVLSETPIN();", kCmdOvlSetPin, ""},
      {"CMD=SETRECOVERYMODE(1)", kCmdUnknown, "1"},  // no ";"
      {"CMD=status;", kCmdUnknown, ""},              // case matters
      {"STATUS;", kCmdUnknown, ""},                  // no "CMD="
      {"CMD=TRACE(1);", kCmdUnknown, "1"},
      {"CMD=STATUS;(x)", kCmdUnknown, "x"},  // the name runs to the "("
      {"CMD=" + std::string(60, 'A') + ";", kCmdUnknown, ""},
      {"CMD=OVLSETPIN(" + std::string(298, '1') + ");", kCmdOvlSetPin, std::string(298, '1')},
      {"CMD=OVLSETPIN(" + std::string(299, '1') + ");", kCmdOvlSetPin, ""},
      {"CMD=OVLSETPIN)(;", kCmdUnknown, ""},  // ")" before "(": no argument
      {"", kCmdUnknown, ""},
  };
  for (const Case& c : cases) {
    // The argument starts as "stale" so every case proves that `ParseCommand` overwrites it, with
    // an empty string when there is no argument.
    std::string argument = "stale";
    EXPECT_EQ(ParseCommand(c.text, argument), c.code) << c.text;
    EXPECT_EQ(argument, c.argument) << c.text;
  }
}

TEST(StatusCommands, DecodesSubscriberStatusChange) {
  // Account "01A2", CSID 0x0123, city 0x000A, MAC "02a4e7123456", flag 1;
  // the sender's bytes at the texts' ends are not zero.
  const std::string hex =
      "30314132" "FF" "2301" "0A00" "303261346537313233343536" "FF" "01000000";
  // The record is exactly 52 hex digits: 8 + 2 + 4 + 4 + 24 + 2 + 8.
  ASSERT_EQ(hex.size(), kSubscriberStatusChangeDigits);
  SubscriberStatusChangeRec rec{};
  // Characters past the record are ignored.
  ASSERT_TRUE(DecodeSubscriberStatusChange(hex + "trailing", rec));
  EXPECT_STREQ(rec.account, "01A2");
  EXPECT_EQ(rec.csid, 0x0123);
  // The numbers are little-endian: "2301" gives 0x0123 and "0A00" gives 0x000A.
  EXPECT_EQ(rec.city, 0x000A);
  EXPECT_STREQ(rec.mac, "02a4e7123456");
  EXPECT_EQ(rec.flag, 1u);

  // A flag of 77 shows that a failed decode writes nothing into the record.
  SubscriberStatusChangeRec untouched{};
  untouched.flag = 77;
  // This record is one digit short.
  EXPECT_FALSE(DecodeSubscriberStatusChange(hex.substr(0, 51), untouched));
  std::string bad = hex;
  bad[20] = 'G';
  EXPECT_FALSE(DecodeSubscriberStatusChange(bad, untouched));
  bad = hex;
  // A space is not skipped; it fails like any other non-hex digit.
  bad[51] = ' ';
  EXPECT_FALSE(DecodeSubscriberStatusChange(bad, untouched));
  EXPECT_EQ(untouched.flag, 77u);
}

TEST(StatusCommands, ReadsDecimalArguments) {
  struct Case {
    std::string argument;
    bool number;
    long value;
  };
  // Leading spaces are allowed and digits followed by other text still count ("12abc" gives 12).
  // With no digits the result is false.
  const Case cases[] = {
      {"5", true, 5}, {"-1", true, -1}, {" 42", true, 42}, {"70000", true, 70000},
      {"12abc", true, 12}, {"abc", false, 0}, {"", false, 0},
  };
  for (const Case& c : cases) {
    long value = 0;
    EXPECT_EQ(ParseDecimalArgument(c.argument, value), c.number) << c.argument;
    // The value is checked only when the argument counts as a number.
    if (c.number) {
      EXPECT_EQ(value, c.value) << c.argument;
    }
  }
}

}  // namespace
