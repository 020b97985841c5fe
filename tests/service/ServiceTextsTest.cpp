/*
 * Checks the text builders a service uses for its log lines: the start-error text for a numeric
 * code, the fatal line that puts a role's prefix before it, the status-monitor warning and the
 * started and stopped lines. Each test compares whole strings, so any change of spacing or wording
 * fails here.
 */
#include "service/ServiceRole.h"

#include <gtest/gtest.h>

namespace {

// A code with a table entry gives its text cut to 49 characters, as 2012 shows; any other code,
// including a negative one, falls back to "Error Code: " and the number.
TEST(ServiceTextsTest, StartErrorTextIsTheCodesTextCutTo49OrTheNumber) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {2001, "Error initializing winsock dll"},
      {2006, "Computer set for DHCP.  Static IP required"},
      // The table text is 50 characters long.
      {2012, "Network or database error. Unable to connect to D"},
      {2016, "Error Starting Configuration File."},
      {2015, "Error Code: 2015"},  // a code of the range without a text
      {2099, "Error Code: 2099"},
      {10048, "Error Code: 10048"},
      {-1, "Error Code: -1"},
  };
  // Streaming the code names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(StartErrorText(c.code), c.text) << c.code;
}

TEST(ServiceTextsTest, FatalLineHasTheRolePrefixAndTwoBlanksBeforeTheText) {
  EXPECT_EQ(FatalStartLine(kReceiverRole, 2011),
            "SVCZarn Service Application Fatal Error -  Firewall error.");
  EXPECT_EQ(FatalStartLine(kReceiverRole, 2099),
            "SVCZarn Service Application Fatal Error -  Error Code: 2099");
  EXPECT_EQ(FatalStartLine(kSupervisorRole, 2014),
            "SUPVZarnPC Service Application Fatal Error -  Receiver Account already in use.");
  // The third argument takes the place of code 2016's own text.
  EXPECT_EQ(FatalStartLine(kReceiverRole, 2016, "PCSLISTEN_IP_ \"x\" is not an IPv4 address"),
            "SVCZarn Service Application Fatal Error -  PCSLISTEN_IP_ \"x\" is not an IPv4 address")
      << "the setting in place of the code's text";
}

TEST(ServiceTextsTest, StatusMonitorWarningNamesWhatIsMissing) {
  EXPECT_EQ(StatusMonitorWarning(kReceiverRole, false, false, 0),
            "SVCZarn Service Application Warning -  Could not start TCP Status Reporting");
  // With only the first flag set, the warning carries the number (98) rather than the
  // could-not-start text.
  EXPECT_EQ(StatusMonitorWarning(kReceiverRole, true, false, 98),
            "SVCZarn Service Application Warning -  TCP Status Reporting Svc Err Code: 98");
  // With both flags set, no warning text is made.
  EXPECT_EQ(StatusMonitorWarning(kSupervisorRole, true, true, 0), "");
}

// The receiver's start and stop lines use "SVCZarnPC", while its fatal prefix uses "SVCZarn".
TEST(ServiceTextsTest, StartAndStopLinesNameTheService) {
  EXPECT_EQ(StartedLine(kReceiverRole), "SVCZarnPC started up!");
  EXPECT_EQ(StoppedLine(kReceiverRole), "SVCZarnPC stopped!");
  EXPECT_EQ(StartedLine(kSupervisorRole), "SUPVZarnPC started up!");
  EXPECT_EQ(StoppedLine(kSupervisorRole), "SUPVZarnPC stopped!");
}

}  // namespace
