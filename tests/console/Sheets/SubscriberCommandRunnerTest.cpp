/*
 * Tests ApplySubscriberCommand, the configuration text builder, the account and URL checks, the
 * URL list helpers, and the status-change command that EngineCommandPorts sends in monitor mode.
 * FakePorts records each port call as a text line, so a test can compare the exact sequence a
 * command produced and can make a chosen call fail. ApplySubscriberCommand reports whether the run
 * completed and how many subscribers it processed, and the tests check that the first failure
 * stops it. The status-change test decodes the sent command with the service's parser, so both
 * sides must agree on the format.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CommonSVCMonComm/StatusCommands.h"
#include "console/Sheets/CommandPorts.h"
#include "console/Sheets/SubscriberCommandRunner.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

// Records every call; the call numbered `failAt` (1-based, per kind) fails.
struct FakePorts final : SubscriberCommandPorts {
  // Formats the six MAC bytes as twelve upper-case hex digits, the same form Sub uses, so the
  // recorded lines match each subscriber's mac text.
  DbResult<DbId> AddSessionRequest(DbId id, const std::uint8_t mac[6], int type,
                                   std::uint8_t value, const char* text) override {
    char m[13];
    std::snprintf(m, sizeof m, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    calls.push_back("req " + std::string(m) + " " + std::to_string(type) + " " +
                    std::to_string(value) + (text ? std::string(" ") + text : ""));
    // requests counts from 1, so failRequestAt 2 fails the second request; 0 never matches.
    if (++requests == failRequestAt) return DbStatus::kFailed;
    return DbId(10);
  }
  bool UpdateSubscriberByMAC(const char* mac) override {
    calls.push_back(std::string("delete ") + mac);
    // The delete and status writes share the updates counter, so failUpdateAt counts across both
    // kinds of call.
    return ++updates != failUpdateAt;
  }
  bool UpdateSubscriberStatusByMAC(const char* mac, std::uint32_t status) override {
    calls.push_back(std::string("status ") + mac + " " + std::to_string(status));
    return ++updates != failUpdateAt;
  }
  bool SubscriberStatusChange(const SubscriberStatusChangeRec& rec) override {
    calls.push_back(std::string("event ") + rec.mac + " " + std::to_string(rec.flag));
    return true;
  }
  std::vector<std::string> calls;
  int requests = 0, updates = 0, failRequestAt = 0, failUpdateAt = 0;
};

// Builds subscriber n with MAC 02A4E700000n and account 123n. n must be a single digit for the MAC
// to fit its twelve characters.
CommandSubscriber Sub(int n, int status) {
  char mac[13];
  std::snprintf(mac, sizeof mac, "02A4E700000%d", n);
  return {DbId(n), status, mac, "001F", "0023", "123" + std::to_string(n)};
}

// Each case runs one command on one subscriber and compares the exact port calls. Network services
// queue type 3 with value 3 or 2, depending on the first option. Test alarm option 1 queues value
// 2 and option 2 queues value 1. Substitute sets status 3 and enable sets 1, or 103 and 101 from a
// supervisor's 101 and 100, and both do nothing when the status is already there. Enable also
// queues type 1 and raises event 0, and delete raises event 1.
TEST(SubscriberCommandRunnerTest, EachCommandQueuesOrChangesWhatItShould) {
  struct Case {
    int command;
    bool supervisor;
    int status;
    CommandOptions options;
    std::vector<std::string> calls;
  } cases[] = {
      {kCmdNetworkServices, false, 1, {true, true, "", 0, ""}, {"req 02A4E7000001 3 3"}},
      {kCmdNetworkServices, false, 1, {false, true, "", 0, ""}, {"req 02A4E7000001 3 2"}},
      {kCmdSoftwareUpdate, false, 1, {false, false, "https://a.example/c", 0, ""},
       {"req 02A4E7000001 5 0 https://a.example/c"}},
      {kCmdTestAlarm, false, 1, {false, false, "", 1, ""}, {"req 02A4E7000001 4 2"}},
      {kCmdTestAlarm, false, 1, {false, false, "", 2, ""}, {"req 02A4E7000001 4 1"}},
      {kCmdDelete, false, 1, {}, {"delete 02A4E7000001", "event 02A4E7000001 1"}},
      {kCmdSubstitute, false, 1, {}, {"status 02A4E7000001 3"}},
      {kCmdSubstitute, true, 101, {}, {"status 02A4E7000001 103"}},
      {kCmdSubstitute, false, 3, {}, {}},  // already substitutable
      {kCmdEnable, false, 0, {},
       {"status 02A4E7000001 1", "req 02A4E7000001 1 1", "event 02A4E7000001 0"}},
      {kCmdEnable, true, 100, {},
       {"status 02A4E7000001 101", "req 02A4E7000001 1 1", "event 02A4E7000001 0"}},
      {kCmdEnable, false, 1, {}, {}},  // already enabled
      {kCmdConfiguration, false, 1, {false, false, "", 0, "-,-,-,-,-,-,-,001,00,00"},
       {"req 02A4E7000001 6 0 -,-,-,-,-,-,-,001,00,00"}},
  };
  for (const Case& c : cases) {
    FakePorts ports;
    const CommandResult r =
        ApplySubscriberCommand(ports, c.command, {Sub(1, c.status)}, c.options, c.supervisor);
    EXPECT_TRUE(r.complete) << c.command;
    EXPECT_EQ(r.processed, 1);
    EXPECT_EQ(ports.calls, c.calls) << c.command << " status " << c.status;
  }
}

// The second of three requests fails, so the run stops: one subscriber processed, two calls made,
// and the run is not complete.
TEST(SubscriberCommandRunnerTest, TheFirstFailureEndsTheRun) {
  FakePorts ports;
  ports.failRequestAt = 2;
  const CommandResult r = ApplySubscriberCommand(
      ports, kCmdTestAlarm, {Sub(1, 1), Sub(2, 1), Sub(3, 1)}, {}, false);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.processed, 1);
  EXPECT_EQ(ports.calls.size(), 2u);  // the third is untouched
}

// Enable writes the status before it queues the request. When that request fails, the status is
// already changed, so event 0 is still raised for that subscriber. The run reports partialEnable
// with none processed and leaves the second subscriber untouched.
TEST(SubscriberCommandRunnerTest, EnableWithAFailedRequestStillRaisesTheRestoreEvent) {
  FakePorts ports;
  ports.failRequestAt = 1;
  const CommandResult r = ApplySubscriberCommand(ports, kCmdEnable, {Sub(1, 0), Sub(2, 0)}, {}, false);
  EXPECT_FALSE(r.complete);
  EXPECT_EQ(r.processed, 0);
  EXPECT_TRUE(r.partialEnable);
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"status 02A4E7000001 1", "req 02A4E7000001 1 1",
                                                   "event 02A4E7000001 0"}));
}

// Each field left blank becomes '-'. A ten-digit account fills three slots, 8012,3456,7890 for
// 1234567890, while a four-digit one fills only the last of them. Ports must be 1 to 65534 and
// address parts valid. Supervision index 0 with nothing else set means nothing to change; 2 gives
// 001,00,00, 7 gives 000,01,02 and 9 gives 000,00,00.
TEST(SubscriberCommandRunnerTest, ConfigurationText) {
  struct Case {
    ConfigFields f;
    bool ok;
    const char* text;
  } cases[] = {
      {{{}, "", {}, "", "", 2}, true, "-,-,-,-,-,-,-,001,00,00"},
      {{{}, "", {}, "", "", 0}, false, ""},  // nothing to change
      {{{"10", "0", "0", "1"}, "2000", {}, "", "1234567890", 7}, true,
       "10.0.0.1,2000,-,-,8012,3456,7890,000,01,02"},
      {{{}, "", {"192", "168", "1", "5"}, "65534", "0042", 9}, true,
       "-,-,192.168.1.5,65534,-,-,0042,000,00,00"},
      {{{"10", "0", "", "1"}, "", {}, "", "", 2}, false, ""},  // a typed address that is not valid
      {{{"300", "0", "0", "1"}, "", {}, "", "", 2}, false, ""},
      {{{}, "0", {}, "", "", 2}, false, ""},      // port 0
      {{{}, "65535", {}, "", "", 2}, false, ""},  // above 65534
      {{{}, "", {}, "", "12", 0}, false, ""},     // account neither 4 nor 10
  };
  for (const Case& c : cases) {
    // Preset so that a failed build can be seen to leave out unchanged.
    std::string out = "untouched";
    EXPECT_EQ(BuildConfigData(c.f, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.text);
    }
    else EXPECT_EQ(out, "untouched");
  }
}

// CheckConfigAccount accepts empty text and trims spaces. It returns 711 for a ten-digit account
// starting with six zeros, 710 for a wrong length under the ten-digit flag, and 623 for a wrong
// length otherwise. CheckUpdateURL returns 538 for empty text, and -1 for a scheme other than http
// or https, a ';', or more than 59 characters.
TEST(SubscriberCommandRunnerTest, AccountAndUrlChecks) {
  EXPECT_EQ(CheckConfigAccount("", true), 0);
  EXPECT_EQ(CheckConfigAccount("1234567890", true), 0);
  EXPECT_EQ(CheckConfigAccount("0000001234", true), 711);
  EXPECT_EQ(CheckConfigAccount("12345", true), 710);
  EXPECT_EQ(CheckConfigAccount("123", false), 623);
  EXPECT_EQ(CheckConfigAccount(" 1234 ", false), 0);

  EXPECT_EQ(CheckUpdateURL(""), 538);
  EXPECT_EQ(CheckUpdateURL("https://updates.example/code.bin"), 0);
  EXPECT_EQ(CheckUpdateURL("http://10.0.0.1/c"), 0);
  EXPECT_EQ(CheckUpdateURL("ftp://10.0.0.1/c"), -1);
  EXPECT_EQ(CheckUpdateURL("https://a.example/x;y"), -1);
  EXPECT_EQ(CheckUpdateURL("https://" + std::string(51, 'a')), 0);   // 59 characters
  EXPECT_EQ(CheckUpdateURL("https://" + std::string(52, 'a')), -1);  // 60: would be cut
}

// Empty pieces between semicolons are skipped rather than ending the list, and joining writes a
// ';' after every entry, which is the stored form the dialog test expects.
TEST(SubscriberCommandRunnerTest, UrlListKeepsEntriesAfterAnEmptyPiece) {
  EXPECT_EQ(SplitCodeURLs("a;;b;"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(JoinCodeURLs({"a", "b"}), "a;b;");
  EXPECT_TRUE(SplitCodeURLs("").empty());
}

// In monitor mode the status change goes to the service as one 81-character command. Parsing it
// back recovers the account, city and CS as the numbers 0x1F and 0x23, the MAC, and flag 1.
TEST(SubscriberCommandRunnerTest, StatusChangeTravelsAs81BytesInMonitorMode) {
  FakeSheetHost host;
  host.monitor = true;
  EngineCommandPorts ports(host);
  CommandSubscriber s{DbId(1), 1, "02A4E7000ABC", "001F", "0023", "1234"};
  ASSERT_TRUE(ports.SubscriberStatusChange(MakeStatusChange(s, 1)));
  ASSERT_EQ(host.sent.size(), 1u);
  const std::string& text = host.sent[0];
  EXPECT_EQ(text.size(), 81u);
  EXPECT_EQ(text.substr(0, 27), "CMD=SUBSCRIBERSTATUSCHANGE(");
  // The service's decoder reads back what was sent.
  std::string argument;
  EXPECT_EQ(ParseCommand(text, argument), kCmdSubscriberStatusChange);
  SubscriberStatusChangeRec back{};
  ASSERT_TRUE(DecodeSubscriberStatusChange(argument, back));
  EXPECT_STREQ(back.account, "1234");
  EXPECT_EQ(back.csid, 0x23);
  EXPECT_EQ(back.city, 0x1F);
  EXPECT_STREQ(back.mac, "02A4E7000ABC");
  EXPECT_EQ(back.flag, 1u);
}

}  // namespace
