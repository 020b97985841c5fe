/*
 * Tests `StatusMonitor`, the server end of the status link, against a `FakeEngine`. It covers the
 * status reply, commands, the registration countdown, restarts from the link and from events, and
 * the dashboard text. The fixture sends trace output into `lines_` so tests can count or await
 * lines. `Request` seals a text for the monitor's port and frames it. `Exchange` sends it through
 * a `Peer`, reads the header, then exactly the announced length, and opens the reply. Tests that
 * call `ProcessDataComm` or `RegistrationTick` directly skip the network.
 */
#include "CommonSVCMonComm/StatusMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "CommonSVCMonComm/StatusReply.h"
#include "foundation/Trace.h"
#include "tests/CommonSVCMonComm/StatusTestSupport.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

StatusMonitorTiming QuickTiming() {
  StatusMonitorTiming timing;
  timing.server = TCPServerTiming{500, 5000, 16};
  // With a tick of 0 these tests call `RegistrationTick` themselves and the counts stay exact; the
  // timer test sets 2 to let the ticks run.
  timing.registrationTickMs = 0;
  // A short restart pause keeps the restart tests quick.
  timing.restartPauseMs = 20;
  return timing;
}

class StatusMonitorTest : public ::testing::Test {
 protected:
  StatusMonitorTest() {
    trace_.SetWindow(true, &lines_);
  }
  // The trace is detached in the destructor body, which runs before `lines_` is destroyed.
  ~StatusMonitorTest() override { trace_.SetWindow(false, nullptr); }

  void FillEngine() {
    std::lock_guard lock(engine_.mutex);
    engine_.station = StationStatus{1, 2, 1, 1, 16, 2, 1, 345};
    engine_.automation = AutomationStatus{true, "192.168.100.200:5000"};
    engine_.listeners = ListenerStatus{7, true};
    engine_.system = 5;
    engine_.lastGoodIP = 3232235777u;
    engine_.started = true;
    engine_.withLink = true;
    engine_.link.registered = 1;
    engine_.link.result = 3;
  }

  // The clear reply the server sends to `request` (raw bytes on the wire).
  std::string Exchange(const std::string& request) {
    statustest::Peer peer(monitor_.GetPort());
    peer.Send(request);
    const std::string header = peer.Receive(kFrameHeaderSize);
    const int length = ParseFrameHeader(header, kReplyTag);
    // Returning the header text puts what arrived into the failure message.
    if (length <= 0) return "no reply: " + header;
    const std::string payload = peer.Receive(static_cast<std::size_t>(length));
    // The reader uses the monitor's port so it picks the same entropy the server sealed with.
    CryptProtectSVCMON reader(home_.Entropy());
    reader.SetPort(monitor_.GetPort());
    std::string text;
    if (!reader.DecryptData(payload, text)) return "reply does not open";
    return text;
  }

  std::string Request(const std::string& text) {
    CryptProtectSVCMON writer(home_.Entropy());
    writer.SetPort(monitor_.GetPort());
    std::string payload;
    EXPECT_TRUE(writer.EncryptData(text, payload));
    return FormatFrameHeader(kRequestTag, static_cast<int>(payload.size())) + payload;
  }

  // `home_`, `engine_` and both events come before `monitor_`, which takes them at construction.
  statustest::LinkHome home_;
  clsTrace trace_;
  testsupport::TraceLines lines_;
  statustest::FakeEngine engine_;
  platform::Event refresh_{true, false};
  platform::Event refreshOnly_{true, false};
  StatusMonitor monitor_{engine_, home_.Entropy(), &refresh_, &refreshOnly_, false, QuickTiming()};
};

TEST_F(StatusMonitorTest, ReplyHasEveryKeyInOrderAndTheDownloadOnce) {
  FillEngine();
  engine_.configDownload = true;
  // Keys appear in this fixed order. The 20-character automation address appears as its first 16
  // characters.
  EXPECT_EQ(BuildStatusReply(engine_),
            "CSMODE=1,CSFORMAT=2,CSAUTOSTATUS=1,CSRECEIVER=1,CSOVLKIP=16,OVLREPORTFORMAT=2,"
            "AUTO_ACK_MODE=1,MASSTATUS=1,MASIP=192.168.100.200:,PCSSTATUS=7,PCSRECOVERYMODE=1,"
            "LASTGOODIP=3232235777,OVLKREG=1,OVLKREGSTATE=0,OVLKREGRESULT=3,ALARMPROCESSING=1,"
            "CSSTATUS=345,SYSSTATUS=5,CFGREFRESH=1,");
  // The first reply used up the download flag, so the second has no `CFGREFRESH`.
  EXPECT_EQ(BuildStatusReply(engine_).find("CFGREFRESH"), std::string::npos);
}

TEST_F(StatusMonitorTest, ReplyLeavesOutTheKeysOfMissingObjects) {
  // An empty engine still yields these two keys.
  EXPECT_EQ(BuildStatusReply(engine_), "LASTGOODIP=0,ALARMPROCESSING=0,");
  FillEngine();
  {
    std::lock_guard lock(engine_.mutex);
    engine_.automation.reset();
    engine_.system.reset();
  }
  const std::string reply = BuildStatusReply(engine_);
  EXPECT_EQ(reply.find("MAS"), std::string::npos);
  EXPECT_EQ(reply.find("SYSSTATUS"), std::string::npos);
  EXPECT_EQ(reply.rfind("CSMODE=1,", 0), 0u);
  // Without a station the download waits for a reply that can carry it.
  {
    std::lock_guard lock(engine_.mutex);
    engine_.station.reset();
  }
  engine_.configDownload = true;
  EXPECT_EQ(BuildStatusReply(engine_).find("CFGREFRESH"), std::string::npos);
  // With no station the flag stays set for a later reply that can carry it.
  EXPECT_TRUE(engine_.configDownload.load());
}

TEST_F(StatusMonitorTest, AnswersOverTheLinkEvenWhenTheRequestFails) {
  FillEngine();
  ASSERT_EQ(monitor_.StartServer(), 0);
  EXPECT_EQ(Exchange(Request("CMD=STATUS;")).rfind("CSMODE=1,CSFORMAT=2,", 0), 0u);
  // A good request leaves no `STATUSMON` trace line.
  EXPECT_EQ(lines_.Count("STATUSMON"), 0);

  struct Case {
    const char* name;
    std::string request;
    const char* trace;
  };
  std::string wrongTag = Request("CMD=AUTOTEST;");
  // A broken tag makes the header parse to 0.
  wrongTag[0] = 'X';
  std::string changed = Request("CMD=AUTOTEST;");
  // Byte 30 lies in the payload, past the 18-character header.
  changed[30] ^= 0x40;
  const Case cases[] = {
      {"wrong tag", wrongTag, "STATUSMON: ProcessData() Data Len = 0"},
      {"changed payload", changed, "STATUSMON: ProcessData() DecryptData() returned false"},
  };
  for (const Case& c : cases) {
    const std::string reply = Exchange(c.request);
    // A failed request still gets the full status reply, which ends in a zero byte.
    EXPECT_EQ(reply.rfind("CSMODE=1,", 0), 0u) << c.name << ": " << reply;
    EXPECT_EQ(reply.back(), '\0') << c.name;
    EXPECT_TRUE(lines_.Await(c.trace)) << c.name;
  }
  // Neither failed `AUTOTEST` was carried out; only the good one below is.
  EXPECT_EQ(engine_.automationTests.load(), 0);
  Exchange(Request("CMD=AUTOTEST;"));
  EXPECT_EQ(engine_.automationTests.load(), 1);
}

TEST_F(StatusMonitorTest, CarriesOutCommandsAndTracesNoArgument) {
  FillEngine();
  struct Case {
    std::string text;
    int pin, recovery;  // what the engine holds afterwards
  };
  // A PIN outside 0 to 65535 sets 0, and a non-number leaves the last value (65535). Recovery maps
  // 5 to 1, keeps its value on "abc", and ignores the text with no ";".
  const Case cases[] = {
      {"CMD=OVLSETPIN(12345);", 12345, -1}, {"CMD=OVLSETPIN(70000);", 0, -1},
      {"CMD=OVLSETPIN(65535);", 65535, -1}, {"CMD=OVLSETPIN(abc);", 65535, -1},
      {"CMD=OVLSETPIN(-1);", 0, -1},         {"CMD=SETRECOVERYMODE(5);", 0, 1},
      {"CMD=SETRECOVERYMODE(abc);", 0, 1},   {"CMD=SETRECOVERYMODE(0);", 0, 0},
      {"CMD=SETRECOVERYMODE(1)", 0, 0},
  };
  for (const Case& c : cases) {
    monitor_.ProcessDataComm(c.text);
    EXPECT_EQ(engine_.link.pin.load(), c.pin) << c.text;
    EXPECT_EQ(engine_.recovery.load(), c.recovery) << c.text;
  }

  monitor_.ProcessDataComm("CMD=SETINSTALLCODE(A1B2C3D4E5);");
  monitor_.ProcessDataComm("CMD=OVLUNREGISTER;");
  monitor_.ProcessDataComm("CMD=OVLTEST;");
  monitor_.ProcessDataComm("CMD=AUTOTEST;");
  monitor_.ProcessDataComm("CMD=TRACE(1);");
  EXPECT_EQ(engine_.installCodes, std::vector<std::string>{"A1B2C3D4E5"});
  EXPECT_EQ(engine_.link.registered.load(), 0);
  EXPECT_EQ(engine_.link.testAlarms.load(), 1);
  EXPECT_EQ(engine_.automationTests.load(), 1);
  // Arguments never reach the trace, while the two unknown requests ("TRACE" and the one missing
  // ";") are each traced.
  EXPECT_EQ(lines_.Count("A1B2C3D4E5"), 0);
  EXPECT_EQ(lines_.Count("12345"), 0);
  EXPECT_EQ(lines_.Count("STATUSMON: ProcessDataComm request 12"), 1);
  EXPECT_EQ(lines_.Count("STATUSMON: ProcessDataComm unknown request -1"), 2);
}

// The installer code is the console's 10-character key; a code of any
// other length never reaches the engine and is traced by its length alone.
TEST_F(StatusMonitorTest, InstallCodeOfTenCharactersOnlyAndOthersTraced) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  const struct {
    std::string code;
    const char* refusal;  // null: taken
  } cases[] = {
      {"0123456789AB", "STATUSMON: SETINSTALLCODE refused, code of 12 characters, not 10"},
      {"012345678", "STATUSMON: SETINSTALLCODE refused, code of 9 characters, not 10"},
      {"", "STATUSMON: SETINSTALLCODE refused, code of 0 characters, not 10"},
      {"0123456789", nullptr},
  };
  for (const auto& c : cases) {
    // As the console sends it: the text and two zero bytes.
    const std::string reply =
        Exchange(Request("CMD=SETINSTALLCODE(" + c.code + ");" + std::string(2, '\0')));
    // The engine is not filled, so the reply starts at `LASTGOODIP`.
    EXPECT_EQ(reply.rfind("LASTGOODIP=", 0), 0u) << c.code << ": " << reply;
    if (c.refusal != nullptr) {
      EXPECT_TRUE(lines_.Await(c.refusal)) << c.code;
    }
  }
  EXPECT_EQ(engine_.installCodes, std::vector<std::string>{"0123456789"});
  // "012345678" is also a prefix of the accepted code, so even that code is never traced.
  EXPECT_EQ(lines_.Count("012345678"), 0);
}

TEST_F(StatusMonitorTest, LinkCommandsWaitForTheLink) {
  monitor_.ProcessDataComm("CMD=OVLSETPIN(12);");
  monitor_.ProcessDataComm("CMD=OVLREGISTER;");
  monitor_.ProcessDataComm("CMD=OVLTEST;");
  // Without a link the PIN keeps the fake's own value and no countdown starts.
  EXPECT_EQ(engine_.link.pin.load(), -7);
  EXPECT_EQ(engine_.link.registrations.load(), 0);
  EXPECT_EQ(engine_.link.testAlarms.load(), 0);
  EXPECT_EQ(monitor_.RegistrationCountdown(), 0);
}

TEST_F(StatusMonitorTest, SubscriberStatusChangeTakesOnlyHexRecords) {
  const std::string hex = "30314132002301" "0A00" "303261346537313233343536" "00" "01000000";
  ASSERT_EQ(hex.size(), 52u);
  std::string nonHex = hex;
  nonHex[3] = 'x';
  // One digit short, and then a non-hex digit: neither record reaches the engine.
  monitor_.ProcessDataComm("CMD=SUBSCRIBERSTATUSCHANGE(" + hex.substr(0, 51) + ");");
  monitor_.ProcessDataComm("CMD=SUBSCRIBERSTATUSCHANGE(" + nonHex + ");");
  EXPECT_TRUE(engine_.changes.empty());
  monitor_.ProcessDataComm("CMD=SUBSCRIBERSTATUSCHANGE(" + hex + ");");
  ASSERT_EQ(engine_.changes.size(), 1u);
  EXPECT_STREQ(engine_.changes[0].mac, "02a4e7123456");
  EXPECT_EQ(engine_.changes[0].flag, 1u);
}

TEST_F(StatusMonitorTest, RegistrationRepeatsOnEverySecondTickUntilTheCountdownEnds) {
  FillEngine();
  engine_.link.registered = 0;
  monitor_.ProcessDataComm("CMD=OVLREGISTER;");
  // The command sets the result to 255 and starts the countdown.
  EXPECT_EQ(engine_.link.result.load(), 255);
  EXPECT_EQ(monitor_.RegistrationCountdown(), StatusMonitor::kRegistrationTicks);
  for (int tick = 0; tick < StatusMonitor::kRegistrationTicks; ++tick) monitor_.RegistrationTick();
  // This fits one registration at the command and one on every second tick.
  EXPECT_EQ(engine_.link.registrations.load(), 21);
  EXPECT_EQ(monitor_.RegistrationCountdown(), 0);
  // Ticks after the countdown ends register nothing.
  monitor_.RegistrationTick();
  EXPECT_EQ(engine_.link.registrations.load(), 21);
}

TEST_F(StatusMonitorTest, RegistrationEndsOnceRegisteredWithNothingPending) {
  FillEngine();
  engine_.link.registered = 0;
  monitor_.ProcessDataComm("CMD=OVLREGISTER;");
  for (int tick = 0; tick < 4; ++tick) monitor_.RegistrationTick();
  // One registration at the command plus ticks 2 and 4 gives 3.
  EXPECT_EQ(engine_.link.registrations.load(), 3);
  engine_.link.registered = 1;
  engine_.link.pending = 1;
  monitor_.RegistrationTick();
  // After five ticks the countdown is 35, so it started at 40; a pending request keeps it running.
  EXPECT_EQ(monitor_.RegistrationCountdown(), 35);
  engine_.link.pending = 0;
  monitor_.RegistrationTick();
  // Registered with nothing pending ends the countdown with no further registration.
  EXPECT_EQ(monitor_.RegistrationCountdown(), 0);
  EXPECT_EQ(engine_.link.registrations.load(), 3);
}

TEST(StatusMonitorTimer, RegistrationTimerDrivesTheTicks) {
  statustest::LinkHome home;
  statustest::FakeEngine engine;
  engine.withLink = true;
  StatusMonitorTiming timing = QuickTiming();
  timing.registrationTickMs = 2;
  StatusMonitor monitor(engine, home.Entropy(), nullptr, nullptr, false, timing);
  monitor.ProcessDataComm("CMD=OVLREGISTER;");
  // The timer alone runs the countdown to 0, reaching the same 21 registrations.
  EXPECT_TRUE(WaitUntil([&] { return monitor.RegistrationCountdown() == 0; }));
  EXPECT_EQ(engine.link.registrations.load(), 21);
}

TEST_F(StatusMonitorTest, EngineRestartsOfLinkAndEventsNeverOverlap) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  std::thread link([&] {
    for (int i = 0; i < 3; ++i) Exchange(Request("CMD=CFGREFRESH;"));
  });
  for (int i = 0; i < 3; ++i) {
    refresh_.Set();
    // The event is reset once the monitor has taken it.
    ASSERT_TRUE(WaitUntil([&] { return !refresh_.IsSet(); }));
  }
  link.join();
  EXPECT_TRUE(WaitUntil([&] { return engine_.restarts.load() >= 4; }));
  // A maximum of 1 means no two restarts ever ran at once, and every restart raised a
  // configuration alarm.
  EXPECT_EQ(engine_.maxRestartsInside.load(), 1);
  EXPECT_EQ(engine_.configAlarms.load(), engine_.restarts.load());
}

TEST_F(StatusMonitorTest, ConfigurationOnlyEventRaisesTheAlarmWithoutRestart) {
  refreshOnly_.Set();
  EXPECT_TRUE(WaitUntil([&] { return engine_.configOnlyAlarms.load() == 1; }));
  // The event is reset once taken, and no restart follows.
  EXPECT_TRUE(WaitUntil([&] { return !refreshOnly_.IsSet(); }));
  EXPECT_EQ(engine_.restarts.load(), 0);
}

TEST_F(StatusMonitorTest, OnlyTheFirstMonitorIsTheInstance) {
  EXPECT_TRUE(monitor_.IsInstance());
  EXPECT_EQ(gpStatusMonitor.Get(), &monitor_);
  // A second monitor does not take the instance from the first.
  StatusMonitor second(engine_, home_.Entropy(), nullptr, nullptr, false, QuickTiming());
  EXPECT_FALSE(second.IsInstance());
  EXPECT_EQ(gpStatusMonitor.Get(), &monitor_);
}

TEST_F(StatusMonitorTest, DashboardTextFollowsTheEngineState) {
  struct Case {
    bool started;
    int receiveMode, netIPState;
    std::uint32_t lastGoodIP;
    int registered;
    int automationOn, automationMode, automationReady;
    bool masConnected;
    std::u16string text;
  };
  const Case cases[] = {
      {false, 1, 16, 0, 0, 1, 2, 1, false, u"Private LAN Offline,Automation OK"},
      {true, 0, 16, 0, 0, 1, 2, 0, false, u"Private LAN,Auto OffLine"},
      {true, 1, 512, 0, 0, 0, 0, 0, false, u"Orvalink Blocked,Manual Mode"},
      {true, 1, 16, 0, 0, 1, 1, 0, true, u"Orvalink OK,Auto IP OK"},
      {true, 1, 256, 0, 0, 1, 1, 0, false, u"IP Offline,Auto IP OffLine"},
      {true, 1, 256, 7, 0, 1, 1, 0, false, u"Not Registered,Auto IP OffLine"},
      {true, 1, 256, 7, 1, 1, 1, 0, false, u"Connecting,Auto IP OffLine"},
      {true, 1, 3, 7, 1, 1, 0, 0, false, u","},
  };
  // With the link present the registration state feeds into the text.
  engine_.withLink = true;
  for (const Case& c : cases) {
    {
      std::lock_guard lock(engine_.mutex);
      engine_.station = StationStatus{c.automationOn, c.automationMode, c.automationReady,
                                      c.receiveMode, c.netIPState, 0, 0, 0};
      engine_.automation = AutomationStatus{c.masConnected, ""};
    }
    engine_.started = c.started;
    engine_.lastGoodIP = c.lastGoodIP;
    engine_.link.registered = c.registered;
    EXPECT_EQ(BuildDashboardText(engine_), c.text);
  }
  EXPECT_EQ(GetDashboardStatus(&monitor_), u"SVCZarnPC:LEN= 19,,");
  // A null monitor yields an empty string.
  EXPECT_EQ(GetDashboardStatus(nullptr), u"");
}

}  // namespace
