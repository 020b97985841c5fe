// The request link against a fake network service behind a fake
// redirector. The link thread does not run: the test turns the link one
// time-out at a time, so cycles are counted exactly.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "CentralStation/NetService/OrvalinkCS.h"
#include "foundation/ConfigFile.h"
#include "foundation/Trace.h"
#include "tests/CentralStation/NetService/NetServiceTestSupport.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using netsvctest::AnswerPacket;
using netsvctest::BE16;
using netsvctest::LinkAnswer;
using testsupport::ConnectReply;

constexpr std::uint16_t kCity = 0x12, kCsid = 0x34, kAccount = 4660;
constexpr char kIdentity[] = "OVLPCITY_=0012\r\nOVLPCS_=0034\r\nOVLPACCOUNT_=4660\r\n";

// 16 December 2026, 04:05:06 UTC, and how a request body carries it.
std::chrono::system_clock::time_point At(std::chrono::year_month_day day, int h, int m, int sec) {
  return std::chrono::sys_days{day} + std::chrono::hours(h) + std::chrono::minutes(m) +
         std::chrono::seconds(sec);
}
const std::chrono::system_clock::time_point kNow = At(std::chrono::year{2026} / 12 / 16, 4, 5, 6);
const std::vector<std::uint8_t> kNowInBody = {12, 16, 0xEA, 4, 5, 6};

OrvalinkTiming Turned() {
  OrvalinkTiming timing;
  timing.runThread = false;
  return timing;
}

class OrvalinkCSTest : public ::testing::Test {
 protected:
  explicit OrvalinkCSTest(const std::string& ini = "OVLREGISTERED_=1\r\n")
      : home_(redirector_.Port(), std::string(kIdentity) + ini) {
    trace_.SetWindow(true, &lines_);
    globals_.Claim(gpProxyProtocol, proxy_.Get());
    link_ = OrvalinkCS::Make(Turned(), clock_);
  }
  ~OrvalinkCSTest() override {
    link_.reset();
    trace_.SetWindow(false, nullptr);
  }

  // Sends what a registered start queued (the registration alarm and the
  // version check-in) and forgets it.
  void FlushStart() {
    link_->RunTimeout();
    service_.Clear();
  }
  void Cycles(int n) {
    for (int i = 0; i < n * kTimeoutsPerCycle; ++i) link_->RunTimeout();
  }
  std::string Ini() const { return testsupport::ReadFile(home_.Home().Home() + "ZarnPC.ini"); }

  testsupport::FakeRedirector redirector_;
  netsvctest::FakeService service_{redirector_};
  proxytest::ProxyHome home_;
  netsvctest::TestProxy proxy_;
  clsTrace trace_;
  testsupport::TraceLines lines_;
  testsupport::EngineGlobalsGuard globals_;
  platform::ManualClock clock_{kNow};
  platform::SharedOwner<OrvalinkCS> link_;
};

class UnregisteredLinkTest : public OrvalinkCSTest {
 protected:
  UnregisteredLinkTest() : OrvalinkCSTest("OVLOLDALARM_=000 00 30\r\n") {}
};

TEST(LinkTimeTest, SupervisionSettingGivesTheCheckinCountdownInCycles) {
  const struct {
    const char* setting;
    unsigned cycles;
    int countdown;  // 0: off
  } cases[] = {
      {"024 00 00", 8640, 2880}, {"001 00 00", 360, 120}, {"000 05 00", 30, 10},
      {"000 03 00", 18, 6},      {"000 01 00", 9, 3},     {"000 01 01", 9, 3},
      {"000 01 02", 6, 2},       {"012 00 00", 0, 0},     {"999 99 99", 0, 0},
      {"24 0 0", 8640, 2880},    {"bogus", 0, 0},
  };
  for (const auto& c : cases) {
    const LinkTime time = ParseLinkTime(c.setting, true);
    EXPECT_EQ(SupervisionCycles(time), c.cycles) << c.setting;
    EXPECT_EQ(CheckinCountdown(time), c.countdown) << c.setting;
    EXPECT_EQ(time.Off(), c.countdown == 0) << c.setting;
  }
  char text[16];
  FormatLinkTime(ParseLinkTime("012 00 00", true), text, sizeof text);
  EXPECT_STREQ(text, "999 99 99");
}

// A registered link queues its version check-in and registration alarm at
// start; the service gets the alarm with the primary identity and the
// registration event code.
TEST_F(OrvalinkCSTest, RegisteredStartSendsTheVersionCheckinAndTheRegistrationAlarm) {
  link_->RunTimeout();
  EXPECT_EQ(service_.SeenOfType(0x0003).size(), 1u);
  const auto alarms = service_.SeenOfType(0x0001);
  ASSERT_EQ(alarms.size(), 1u);
  const auto& a = alarms[0];
  EXPECT_EQ(a.city, kCity);
  EXPECT_EQ(a.csid, kCsid);
  EXPECT_EQ(a.account, kAccount);
  ASSERT_EQ(a.body.size(), 25u);
  EXPECT_EQ(BE16(a.body, 0), kCity);
  EXPECT_EQ(BE16(a.body, 4), kAccount);
  EXPECT_EQ(std::vector<std::uint8_t>(a.body.begin() + 6, a.body.begin() + 11),
            (std::vector<std::uint8_t>{0x55, 0x51, 0x55, 0x55, 0x60}));
  EXPECT_EQ(BE16(a.body, 11), 1);  // alarm sequence
  EXPECT_EQ(BE16(a.body, 13), 2);  // alarm word
  EXPECT_EQ(BE16(a.body, 15), 1);  // first send
  EXPECT_EQ(link_->QueuedCount(0x0001), 0u);
  EXPECT_EQ(lines_.Count("OvLnk: IPSend 0001 to Orvalink success."), 1);
}

TEST_F(OrvalinkCSTest, RegistrationIsAnsweredAndTheResultStoredAndShownOnce) {
  int notified = 0;
  int shown = -1;
  OrvalinkHooks hooks;
  hooks.registerResult = [&](int result) {
    ++notified;
    shown = result;
  };
  link_->SetHooks(hooks);
  service_.SetAnswer([](const netsvctest::LinkRequestSeen& r) {
    if (r.type != 0x0004) return ConnectReply{};
    return LinkAnswer(AnswerPacket(0x8004, r.city, r.csid, r.account, {0x00, 0x00}));
  });
  link_->SendRegistration();
  EXPECT_EQ(link_->Settings().GetRegistered(), 0);
  EXPECT_EQ(link_->GetRegPending(), 1);
  // The registration frees the registration alarm queued at start.
  EXPECT_EQ(link_->QueuedCount(0x0001), 0u);
  link_->RunTimeout();
  const auto registrations = service_.SeenOfType(0x0004);
  ASSERT_EQ(registrations.size(), 1u);
  const auto& body = registrations[0].body;
  ASSERT_EQ(body.size(), 22u);
  EXPECT_EQ(BE16(body, 0), kCity);
  EXPECT_EQ(BE16(body, 2), kCsid);
  EXPECT_EQ(BE16(body, 4), kAccount);
  // No second identity: 6 x FF; then 24 h open and close, the PIN.
  EXPECT_EQ(std::vector<std::uint8_t>(body.begin() + 6, body.begin() + 12),
            std::vector<std::uint8_t>(6, 0xFF));
  EXPECT_EQ(BE16(body, 12), 24);
  EXPECT_EQ(body[14], 0);
  EXPECT_EQ(BE16(body, 16), 24);
  EXPECT_EQ(BE16(body, 20), 0xFFFF);

  EXPECT_EQ(link_->GetRegPending(), 0);
  EXPECT_EQ(link_->GetRegResult(), 0);
  EXPECT_EQ(link_->Settings().GetRegistered(), 1);
  EXPECT_NE(Ini().find("OVLREGISTERED_=1"), std::string::npos);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(shown, 0);
  // The accepted registration is followed by the registration alarm.
  EXPECT_EQ(link_->QueuedCount(0x0001), 1u);
}

TEST_F(OrvalinkCSTest, RefusedRegistrationLeavesTheReceiverUnregistered) {
  service_.SetAnswer([](const netsvctest::LinkRequestSeen& r) {
    return LinkAnswer(AnswerPacket(0x8004, r.city, r.csid, r.account, {0x00, 0x07}));
  });
  link_->SendRegistration();
  link_->RunTimeout();
  EXPECT_EQ(link_->GetRegResult(), 7);
  EXPECT_EQ(link_->Settings().GetRegistered(), 0);
  EXPECT_NE(Ini().find("OVLREGISTERED_=0"), std::string::npos);
}

TEST_F(OrvalinkCSTest, AnswersForAnotherReceiverOrWithALyingLengthChangeNothing) {
  const std::vector<std::vector<std::uint8_t>> answers = {
      AnswerPacket(0x8004, kCity + 1, kCsid, kAccount, {0, 0}),
      AnswerPacket(0x8004, kCity, kCsid, kAccount + 1, {0, 0}),
  };
  std::vector<std::uint8_t> lying = AnswerPacket(0x8004, kCity, kCsid, kAccount, {0, 0});
  lying[11] = 200;  // a body length past what arrived
  for (const auto& packet : {answers[0], answers[1], lying}) {
    service_.SetAnswer([packet](const netsvctest::LinkRequestSeen&) { return LinkAnswer(packet); });
    link_->SendRegistration();
    link_->RunTimeout();
    EXPECT_EQ(link_->GetRegPending(), 2);  // sent, never answered
    EXPECT_EQ(link_->GetRegResult(), -1);
    EXPECT_EQ(link_->Settings().GetRegistered(), 0);
  }
  EXPECT_EQ(lines_.Count("OvLnk: ProcessIPMessage() IPmsg was not for us"), 2);
  EXPECT_EQ(lines_.Count("OvLnk: answer body of 200 bytes refused"), 1);
}

// A test alarm goes out once, with its own event code and the next alarm
// sequence, and leaves the queue with its send; the service's 0x8001
// answer then finds nothing left to change.
TEST_F(OrvalinkCSTest, TestAlarmGoesOutOnceAndItsAnswerLeavesNothingQueued) {
  FlushStart();
  service_.SetAnswer([](const netsvctest::LinkRequestSeen& r) {
    if (r.type != 0x0001) return ConnectReply{};
    const std::vector<std::uint8_t> body = {r.body[11], r.body[12], 0, 1};
    return LinkAnswer(AnswerPacket(0x8001, r.city, r.csid, r.account, body));
  });
  link_->SendTestAlarm();
  link_->RunTimeout();
  Cycles(10);
  const auto alarms = service_.SeenOfType(0x0001);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].body[10], 0x90);
  EXPECT_EQ(BE16(alarms[0].body, 11), 2);  // after the registration alarm's 1
  EXPECT_EQ(link_->QueuedCount(0x0001), 0u);
  EXPECT_EQ(lines_.Count("OvLnk: Alarm Ack from Orvalink"), 1);
}

// An alarm's time is UTC month, day, the low byte of the full year, hour,
// minute and second, as the network service reads it.
TEST_F(OrvalinkCSTest, AlarmTimeCarriesTheLowByteOfTheYear) {
  FlushStart();
  using std::chrono::year;
  const struct {
    std::chrono::system_clock::time_point time;
    std::vector<std::uint8_t> body;
  } cases[] = {
      {kNow, kNowInBody},
      {At(year{2000} / 1 / 31, 23, 59, 58), {1, 31, 0xD0, 23, 59, 58}},
      {At(year{2100} / 2 / 1, 0, 0, 0), {2, 1, 0x34, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    clock_.Set(c.time);
    link_->SendTestAlarm();
    link_->RunTimeout();
    const auto alarms = service_.SeenOfType(0x0001);
    ASSERT_FALSE(alarms.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(alarms.back().body.begin() + 19, alarms.back().body.end()),
              c.body);
  }
}

TEST_F(OrvalinkCSTest, CheckinThatFailsTwiceIsFollowedByAFailureReport) {
  FlushStart();
  int checkins = 0;
  service_.SetAnswer([&](const netsvctest::LinkRequestSeen& r) {
    ConnectReply reply;
    if (r.type == 0x0003 && ++checkins <= 2) reply.mode = testsupport::ReplyMode::kSilent;
    return reply;
  });
  link_->SendCheckin();
  clock_.Advance(std::chrono::minutes(5));  // the report names the check-in's time
  link_->RunTimeout();  // first try: no reply
  EXPECT_EQ(link_->GetCheckinAttempts(), 2);
  Cycles(1);  // second try after the cycle: no reply
  EXPECT_EQ(link_->GetCheckinAttempts(), 3);
  Cycles(1);  // third try: answered; the failure report follows at once
  ASSERT_EQ(service_.SeenOfType(0x0003).size(), 3u);
  const auto reports = service_.SeenOfType(0x0002);
  ASSERT_EQ(reports.size(), 1u);
  const auto& body = reports[0].body;
  ASSERT_EQ(body.size(), 12u);
  EXPECT_EQ(BE16(body, 0), 3);
  // -2007 as a little-endian 32-bit number.
  EXPECT_EQ(body[2], 0x29);
  EXPECT_EQ(body[3], 0xF8);
  EXPECT_EQ(body[4], 0xFF);
  EXPECT_EQ(body[5], 0xFF);
  // The time of the check-in that failed: month, day, low byte of the year.
  EXPECT_EQ(std::vector<std::uint8_t>(body.begin() + 6, body.end()), kNowInBody);
  EXPECT_EQ(link_->GetCheckinAttempts(), 0);
  EXPECT_EQ(lines_.Count("OvLnk: IPSend 0003 to Orvalink failed -2007."), 2);
}

TEST_F(OrvalinkCSTest, PlainCheckinCarriesTheLinkStateAndASecondOneWaits) {
  FlushStart();
  const struct {
    int state;
    std::uint8_t body[2];
  } cases[] = {{16, {0x00, 0x00}}, {256, {0x80, 0x11}}};
  for (const auto& c : cases) {
    OrvalinkHooks hooks;
    hooks.netIPState = [&] { return c.state; };
    link_->SetHooks(hooks);
    link_->SendCheckin();
    link_->SendCheckin();  // outstanding: nothing more
    EXPECT_EQ(link_->QueuedCount(0x0003), 1u);
    link_->RunTimeout();
    const auto checkins = service_.SeenOfType(0x0003);
    ASSERT_FALSE(checkins.empty());
    EXPECT_EQ(checkins.back().body, std::vector<std::uint8_t>(c.body, c.body + 2)) << c.state;
  }
}

TEST_F(OrvalinkCSTest, VersionCheckinNamesTheVersionAndTheSystemWithinItsSize) {
  FlushStart();
  link_->SendVersionCheckin();
  link_->RunTimeout();
  const auto checkins = service_.SeenOfType(0x0003);
  ASSERT_EQ(checkins.size(), 1u);
  const auto& body = checkins[0].body;
  ASSERT_GE(body.size(), 8u);
  EXPECT_LE(body.size(), 29u);
  EXPECT_EQ(body[0], 0x00);
  EXPECT_EQ(body[1], 0x04);
  const std::string text(body.begin() + 2, body.end());
  EXPECT_EQ(text.substr(0, 6), "0.0.0;");  // no product information in this test
}

TEST_F(OrvalinkCSTest, PeriodicCheckinGoesOutWhenTheCountdownRunsOut) {
  FlushStart();
  link_->SetSupvOpen(ParseLinkTime("000 01 00", true));  // clears the registration
  link_->Settings().SetRegistered(1);
  EXPECT_EQ(link_->GetCheckinCountdown(), 3);
  // The trace names the interval the countdown is taken from: 9 cycles.
  EXPECT_EQ(lines_.Count("OvLnk: Reset Orvalink Supervision, Interval:9, Time:3"), 1);
  EXPECT_NE(Ini().find("OVLSUPVOPEN_=000 01 00"), std::string::npos);
  Cycles(2);
  EXPECT_TRUE(service_.SeenOfType(0x0003).empty());
  Cycles(1);
  EXPECT_EQ(service_.SeenOfType(0x0003).size(), 1u);
  EXPECT_EQ(lines_.Count("OvLnk: Send Checkin to Orvalink."), 1);
}

TEST_F(UnregisteredLinkTest, RequestsWaitWhileUnregisteredAndAnAlarmExpiresUnsent) {
  link_->SendTestAlarm();
  link_->SendCheckin();
  Cycles(2);
  EXPECT_EQ(link_->QueuedCount(0x0001), 1u);
  Cycles(1);  // "000 00 30": three cycles
  EXPECT_EQ(link_->QueuedCount(0x0001), 0u);
  EXPECT_TRUE(service_.Seen().empty());
}

TEST_F(OrvalinkCSTest, SettersKeepTheirRangesAndWriteAllDigits) {
  link_->Settings().SetReceiverNumber(154);
  EXPECT_EQ(link_->Settings().GetReceiverNumber(), 0);
  link_->Settings().SetReceiverNumber(120);
  link_->Settings().SetGroupNumber(2458);
  EXPECT_EQ(link_->Settings().GetGroupNumber(), 0);
  link_->Settings().SetGroupNumber(2457);
  EXPECT_NE(Ini().find("RECEIVER_NUMBER_=120"), std::string::npos);
  EXPECT_NE(Ini().find("GROUP_NUMBER_=2457"), std::string::npos);
  link_->Settings().SetPrimaryCity(0xab);
  EXPECT_NE(Ini().find("OVLPCITY_=00ab"), std::string::npos);
  EXPECT_EQ(link_->Settings().GetRegistered(), 0);
  link_->Settings().Load();
  EXPECT_EQ(link_->Settings().GetReceiverNumber(), 120);
  EXPECT_EQ(link_->Settings().GetGroupNumber(), 2457);
  EXPECT_EQ(link_->Settings().Identity().city, 0xab);
}

TEST_F(OrvalinkCSTest, CityAndCSIDCheckFollowsTheVPNSetting) {
  EXPECT_TRUE(link_->AcceptCityCSID(kCity, kCsid));
  EXPECT_FALSE(link_->AcceptCityCSID(kCity, kCsid + 5));
  OrvalinkHooks hooks;
  hooks.vpn = [] { return true; };
  link_->SetHooks(hooks);
  EXPECT_TRUE(link_->AcceptCityCSID(kCity, kCsid + 5));
  EXPECT_FALSE(link_->AcceptCityCSID(kCity + 1, kCsid));
}

// A running link thread in an exchange with a redirector that never
// answers stops at once: its wait ends on the cancel descriptor.
TEST(OrvalinkThreadTest, StopEndsAnExchangeThatWaitsForAnAnswer) {
  testsupport::FakeRedirector redirector([](const testsupport::ConnectRequest&) {
    ConnectReply reply;
    reply.mode = testsupport::ReplyMode::kSilent;
    return reply;
  });
  proxytest::ProxyHome home(redirector.Port(), std::string(kIdentity));
  netsvctest::TestProxy proxy(60000);
  clsTrace trace;
  testsupport::TraceLines lines;
  trace.SetWindow(true, &lines);
  testsupport::EngineGlobalsGuard globals;
  globals.Claim(gpProxyProtocol, proxy.Get());
  OrvalinkTiming timing;
  timing.turnMs = 1;
  timing.joinLimitMs = 5000;
  platform::SharedOwner<OrvalinkCS> link = OrvalinkCS::Make(timing);
  link->SendRegistration();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return redirector.RequestCount() == 1; }));
  link->StopLink();
  EXPECT_EQ(lines.Count("OvLnk: link thread did not end"), 0);
  EXPECT_EQ(link->QueuedCount(0x0004), 0u);
  trace.SetWindow(false, nullptr);
}

// A link thread that a stop gave up (held in a call no wake-up reaches:
// here the registration result's hook, as a hung call would hold it) still
// runs, so a start cannot make the link thread again and says so; once it
// has ended, a stop and a start bring the link back.
TEST(OrvalinkThreadTest, StartAfterAStopThatGaveTheThreadUpSaysItCannotStart) {
  testsupport::FakeRedirector redirector;
  netsvctest::FakeService service{redirector};
  service.SetAnswer([](const netsvctest::LinkRequestSeen& r) {
    if (r.type != 0x0004) return ConnectReply{};
    return LinkAnswer(AnswerPacket(0x8004, r.city, r.csid, r.account, {0x00, 0x00}));
  });
  proxytest::ProxyHome home(redirector.Port(), std::string(kIdentity));
  netsvctest::TestProxy proxy;
  testsupport::EngineGlobalsGuard globals;
  globals.Claim(gpProxyProtocol, proxy.Get());
  OrvalinkTiming timing;
  timing.turnMs = 1;
  timing.joinLimitMs = 50;
  platform::SharedOwner<OrvalinkCS> link = OrvalinkCS::Make(timing);
  const auto held = std::make_shared<platform::Event>(true, false);
  const auto release = std::make_shared<platform::Event>(true, false);
  OrvalinkHooks hooks;
  hooks.registerResult = [held, release](int) {
    held->Set();
    release->Wait(platform::kInfinite);
  };
  link->SetHooks(hooks);
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  link->SendRegistration();
  ASSERT_TRUE(held->Wait(10000)) << "the link thread is held in the hook";

  link->StopLink();
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore + 1);
  EXPECT_FALSE(link->StartLink()) << "the given-up thread still runs";

  release->Set();
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }));
  link->StopLink();
  EXPECT_TRUE(link->StartLink());
  link->StopLink();
}

}  // namespace
