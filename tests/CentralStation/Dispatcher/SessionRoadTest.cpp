// The road of a network-service alarm through the dispatcher: from the
// fake service over the session link into the queue, to the automation
// client of the TCP automation server as its line, and the client's ACK
// back to the service as the acknowledgement. Ticks are driven by the test.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CommonOVL/Proxy.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"
#include "tests/CentralStation/Automation/MASTestSupport.h"
#include "tests/CommonOVL/ProxyTestSupport.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FakeRedirector.h"
#include "tests/support/FreePort.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/SerialAutomation.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

std::vector<std::uint8_t> ServiceAlarm() {
  std::vector<std::uint8_t> m(24 + 41, 0);
  std::memcpy(m.data(), "MSGTep", 6);
  m[6] = 18;
  std::memcpy(m.data() + 8, "0a0b0c0d0e0f", 12);
  m[20] = 41;
  std::uint8_t* body = m.data() + 24;
  body[0] = 0x81;
  body[1] = 0x01;
  body[3] = 0x12;  // city
  body[5] = 0x34;  // CSID
  body[6] = 0x12;  // account 0x1234
  body[7] = 0x34;
  body[9] = 7;     // sequence
  body[12] = 0x12;
  body[14] = 0x34;
  body[16] = 0x12;
  body[17] = 0x34;
  body[18] = 0x11;  // event 1 130
  body[19] = 0x13;
  body[20] = 0x00;
  body[25] = 1;  // voice call-back asked
  return m;
}

class SessionRoadTest : public ::testing::Test {
 protected:
  // `automation`: the automation output's settings; the TCP automation
  // server on a free loopback port unless given.
  // `beforeStart` runs once the program folder is there, before the
  // station starts. `timings`: the proxy's waits; `serialAckTimeoutMs`:
  // the serial automation's ACK time-out (0: "QATIMEOUT_" seconds).
  explicit SessionRoadTest(const std::string& automation = "",
                           const std::function<void()>& beforeStart = {},
                           const ProxyTimings& timings = proxytest::ShortTimings(),
                           int serialAckTimeoutMs = 5)
      : automationPort_(testsupport::FreeLoopbackPort()),
        home_(redirector_.Port(),
              "OVLPCITY_=0012\r\nOVLPCS_=0034\r\nOVLPACCOUNT_=4660\r\nOVLREGISTERED_=1\r\n"
              "OVLCSRECEIVEMODE_=1\r\nOVLCSVPN_=0\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
              "AUTOLISTEN_PORT_=" + std::to_string(automationPort_) + "\r\n" +
              (automation.empty() ? std::string("OVLCSFORMAT_=1\r\n") : automation)) {
    RunMode = 0;  // the service: no fail to manual
    trace_.SetWindow(true, &lines_);
    if (!automation.empty()) pty_.LinkAsComPort(1);
    ProxyEnvironment env;
    env.resolver = [](const std::string&) { return proxytest::Address("127.0.0.1"); };
    env.clockSetter = &setter_;
    env.timings = timings;
    proxy_ = std::make_unique<ProxyProtocol>(testsupport::PatternInstallSettings().proxyKey, env);
    globals_.Claim(gpProxyProtocol, proxy_.get());
    proxy_->IP().ReportSuccess({proxytest::Address("127.0.0.1"), 0});
    link_ = std::make_unique<OrvalinkCS>(1);
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    timing.ackTimeoutMs = automation.empty() ? 0 : serialAckTimeoutMs;
    if (beforeStart) beforeStart();
    station_ = CentralStation::Make(timing);
  }
  ~SessionRoadTest() override {
    station_.reset();
    link_.reset();
    if (service_ >= 0) ::close(service_);
    trace_.SetWindow(false, nullptr);
  }

  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      const std::uint64_t before = station_->GetTickCount();
      station_->TickTimerCallback();
      ASSERT_TRUE(WaitUntil([&] { return station_->GetTickCount() > before; }));
    }
  }
  // Reads one line (up to its CR) from the automation client's end.
  static std::string ReadLine(mastest::Peer& client) {
    std::string line;
    while (line.empty() || line.back() != '\r') {
      const std::string c = client.Read(1);
      if (c.empty()) break;
      line += c;
    }
    return line;
  }
  // The automation client, once it has acknowledged the server's poll.
  // An alarm line before it (the receiver's start event) is acknowledged,
  // and a tick makes the server poll. The lines before the poll go to
  // `seen`.
  std::unique_ptr<mastest::Peer> ConnectAutomation(std::vector<std::string>* seen = nullptr) {
    auto client = std::make_unique<mastest::Peer>(mastest::ConnectTo("127.0.0.1", automationPort_));
    for (int lines = 0; lines < 5; ++lines) {
      const std::string line = ReadLine(*client);
      EXPECT_FALSE(line.empty());
      client->Send(0x06);
      if (seen != nullptr && line != "\n00 OKAY @\r") seen->push_back(line);
      if (line == "\n00 OKAY @\r" || line.empty()) break;
      Tick();
    }
    EXPECT_TRUE(WaitUntil([&] { return station_->AutomationReady(); }));
    return client;
  }
  // The automation text of the service's alarm once it is queued.
  std::string QueuedServiceAlarmText() {
    std::string text;
    WaitUntil([&] {
      AlarmQueueLock lock(station_->Queue());
      for (const AlarmRecPtr& rec : lock.Records()) {
        if (rec->body[0] == 0x81) text = rec->automationText;
      }
      return !text.empty();
    });
    return text;
  }
  // Opens the session on the next tick and takes the service's end.
  void OpenSession() {
    Tick();
    ASSERT_TRUE(WaitUntil([&] { return station_->Session().GetCSNetIPState() == kNetIPLinkUp; }));
    service_ = redirector_.TakeSession();
    ASSERT_GE(service_, 0);
    std::vector<std::uint8_t> start;
    ASSERT_TRUE(testsupport::ReadDataFrame(service_, start));
    ASSERT_EQ(start.at(6), 16);
  }
  int MasterHostAlarms(const std::uint8_t code3) {
    AlarmQueueLock lock(station_->Queue());
    int n = 0;
    for (const AlarmRecPtr& rec : lock.Records()) {
      n += rec->body[18] == 0x55 && rec->body[20] == 0x55 && rec->body[21] == code3 ? 1 : 0;
    }
    return n;
  }

  testsupport::FakeRedirector redirector_;
  int automationPort_;
  proxytest::ProxyHome home_;
  testsupport::PseudoTerminal pty_;  // the serial automation's far end
  clsTrace trace_;
  testsupport::TraceLines lines_;
  proxytest::FakeClockSetter setter_;
  std::unique_ptr<ProxyProtocol> proxy_;
  testsupport::EngineGlobalsGuard globals_;
  std::unique_ptr<OrvalinkCS> link_;
  platform::SharedOwner<CentralStation> station_;
  int service_ = -1;
};

TEST_F(SessionRoadTest, ServiceAlarmReachesTheAutomationAndItsAckGoesBackToTheService) {
  std::unique_ptr<mastest::Peer> client = ConnectAutomation();
  OpenSession();
  ASSERT_TRUE(testsupport::SendDataFrame(service_, ServiceAlarm()));
  const std::string text = QueuedServiceAlarmText();
  ASSERT_FALSE(text.empty());
  // The receiver's own event alarms may come first; each is acknowledged.
  std::string line;
  for (int lines = 0; lines < 10 && line != "\n" + text + "\r"; ++lines) {
    line = ReadLine(*client);
    ASSERT_FALSE(line.empty());
    if (line != "\n" + text + "\r") client->Send(0x06);
  }
  ASSERT_EQ(line, "\n" + text + "\r");
  client->Send(0x06);

  std::vector<std::uint8_t> ack;
  std::size_t frameSize = 0;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, ack, &frameSize));
  EXPECT_EQ(frameSize, 85u);
  ASSERT_EQ(ack.size(), 65u);
  EXPECT_EQ(ack[6], 18);
  EXPECT_EQ(ack[20], 41);
  std::vector<std::uint8_t> expected = ServiceAlarm();
  expected.erase(expected.begin(), expected.begin() + 24);
  expected[0] = 1;   // the acknowledgement form
  expected[1] = 1;
  expected[25] = 0;  // no voice session
  expected[26] = 0;  // delivered
  EXPECT_EQ(std::vector<std::uint8_t>(ack.begin() + 24, ack.end()), expected);
  EXPECT_TRUE(WaitUntil([&] {
    AlarmQueueLock lock(station_->Queue());
    for (const AlarmRecPtr& rec : lock.Records()) {
      if (rec->body[9] == 7 && rec->body[3] == 0x12) return (rec->flags & kAlarmLocal) != 0;
    }
    return false;
  }));
}

TEST_F(SessionRoadTest, KeepAlivesFlowAndALostSessionRaisesMasterHostOnceAfter34Ticks) {
  std::unique_ptr<mastest::Peer> client = ConnectAutomation();
  OpenSession();
  Tick();
  std::uint16_t kind = 0;
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(testsupport::ReadFrame(service_, kind, data));
  EXPECT_EQ(kind, 2);  // the tick's keep-alive
  // From now on the redirector refuses: the session stays lost.
  redirector_.SetScript([](const testsupport::ConnectRequest&) {
    testsupport::ConnectReply reply;
    reply.mode = testsupport::ReplyMode::kRefused;
    return reply;
  });
  ::close(service_);
  service_ = -1;
  ASSERT_TRUE(WaitUntil([&] { return station_->Session().GetCSNetIPState() == kNetIPReopen; }));
  // The countdown of 34 restarts on every wake that finds the session up,
  // so the last one (the keep-alive's tick, or a later wake before the
  // reader saw the close) leaves 33 or 34 ticks to go.
  Tick(32);
  EXPECT_EQ(MasterHostAlarms(0x15), 0);
  Tick(2);
  EXPECT_EQ(MasterHostAlarms(0x15), 1);
  Tick(5);
  EXPECT_EQ(MasterHostAlarms(0x15), 1);
  EXPECT_EQ(MasterHostAlarms(0x35), 0);
}

TEST_F(SessionRoadTest, UnregisteredReceiverClosesItsSession) {
  std::unique_ptr<mastest::Peer> client = ConnectAutomation();
  OpenSession();
  link_->Settings().SetRegistered(0);
  Tick();
  EXPECT_EQ(station_->Session().GetCSNetIPState(), kNetIPReopen);
  char byte;
  // The service sees the connection end (after the tick's keep-alive).
  std::uint16_t kind = 0;
  std::vector<std::uint8_t> data;
  while (testsupport::ReadFrame(service_, kind, data)) {
  }
  EXPECT_EQ(::recv(service_, &byte, 1, MSG_DONTWAIT), 0);
}

// An alarm the automation took while no session could carry its answer is
// never answered as failed when the automation fails: it stays, owed its
// delivered answer, and only the close goes to the service.
TEST_F(SessionRoadTest, FailedAutomationLeavesAnAlarmItTookOwedItsDeliveredAnswer) {
  std::unique_ptr<mastest::Peer> client = ConnectAutomation();
  OpenSession();
  {
    AlarmQueueLock lock(station_->Queue());
    AlarmRecPtr rec = MakeAlarmRec();
    const std::vector<std::uint8_t> message = ServiceAlarm();
    std::memcpy(rec->body, message.data() + 24, kAlarmDataSize);
    rec->flags = kAlarmDelivered | kAlarmAcknowledged;
    lock.Records().push_back(std::move(rec));
  }
  station_->Sending().FailPendingAlarms(false);
  std::vector<std::uint8_t> frame;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, frame));
  ASSERT_EQ(frame.size(), 20u) << "no failed answer before the close";
  EXPECT_EQ(frame[6], 17);
  AlarmQueueLock lock(station_->Queue());
  const auto& records = lock.Records();
  const auto kept = std::find_if(records.begin(), records.end(),
                                 [](const AlarmRecPtr& rec) { return rec->body[9] == 7; });
  ASSERT_NE(kept, records.end());
  EXPECT_EQ((*kept)->flags, kAlarmDelivered | kAlarmAcknowledged);
}

// Leaves the service's alarm in the alarm journal of the program folder,
// as a receiver killed before its automation took the alarm does.
void JournalServiceAlarm() {
  AlarmQueue queue(platform::SystemClock());
  ASSERT_EQ(queue.KeepInJournal(platform::HomeDir() + kAlarmJournalName), 0);
  AlarmRecPtr rec = MakeAlarmRec();
  const std::vector<std::uint8_t> message = ServiceAlarm();
  std::memcpy(rec->body, message.data() + 24, kAlarmDataSize);
  rec->flags = kFlagsSessionAlarm;
  ASSERT_EQ(queue.Add(std::move(rec)), kAlarmQueued);
}

// The receiver starting again with the service's alarm in its journal.
class RestoredSessionRoadTest : public SessionRoadTest {
 protected:
  RestoredSessionRoadTest() : SessionRoadTest("", JournalServiceAlarm) {}
};

// The restored alarm waits for the automation, which connects only after
// the start, and goes to it; its acknowledgement waits for the session,
// which opens only on a tick once the automation is there, and then goes
// out as delivered.
TEST_F(RestoredSessionRoadTest, RestoredAlarmReachesTheLateAutomationAndIsAcknowledgedOnTheSession) {
  const std::string text = QueuedServiceAlarmText();
  ASSERT_FALSE(text.empty());
  Tick(3);  // the ticks before the automation came
  const std::string line = "\n" + text + "\r";
  // The lines queued before the automation came go out before its poll;
  // each is acknowledged, and no tick opens the session meanwhile.
  auto client = std::make_unique<mastest::Peer>(mastest::ConnectTo("127.0.0.1", automationPort_));
  std::vector<std::string> seen;
  for (int lines = 0; lines < 5 && (seen.empty() || seen.back() != "\n00 OKAY @\r"); ++lines) {
    seen.push_back(ReadLine(*client));
    if (seen.back().empty()) break;
    client->Send(0x06);
  }
  ASSERT_EQ(seen.back(), "\n00 OKAY @\r");
  ASSERT_NE(std::find(seen.begin(), seen.end(), line), seen.end()) << "the restored alarm's line";
  EXPECT_TRUE(WaitUntil([&] { return station_->AutomationReady(); }));
  auto flags = [&] {
    AlarmQueueLock lock(station_->Queue());
    for (const AlarmRecPtr& rec : lock.Records()) {
      if (std::string(rec->automationText) == text) return static_cast<int>(rec->flags);
    }
    return -1;
  };
  ASSERT_TRUE(WaitUntil([&] { return flags() >= 0 && (flags() & kAlarmDelivered) != 0; }));
  EXPECT_EQ(flags() & kAlarmLocal, 0) << "owed to the service until a session takes the answer";

  OpenSession();
  std::vector<std::uint8_t> ack;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, ack));
  ASSERT_EQ(ack.size(), 65u);
  EXPECT_EQ(ack[6], 18);
  std::vector<std::uint8_t> expected = ServiceAlarm();
  expected.erase(expected.begin(), expected.begin() + 24);
  expected[0] = 1;   // the acknowledgement form
  expected[1] = 1;
  expected[25] = 0;  // no voice session
  expected[26] = 0;  // delivered
  EXPECT_EQ(std::vector<std::uint8_t>(ack.begin() + 24, ack.end()), expected);
  EXPECT_TRUE(WaitUntil([&] { return (flags() & kFlagsCommunicatorAlarm) == kFlagsCommunicatorAlarm; }));
}

// A serial automation that never acknowledges: after the sixteenth
// time-out the service's alarm goes back to it as failed, the session is
// closed so that the service routes elsewhere, and the record leaves the
// queue.
constexpr char kSerialAutomation[] = "OVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSBAUD_=9600\r\n";

class SerialSessionRoadTest : public SessionRoadTest {
 protected:
  // The serial automation's resends come quickly.
  SerialSessionRoadTest() : SessionRoadTest(kSerialAutomation) {}
};

TEST_F(SerialSessionRoadTest, FailedAutomationReturnsTheAlarmAsFailedAndClosesTheSession) {
  OpenSession();
  ASSERT_TRUE(testsupport::SendDataFrame(service_, ServiceAlarm()));
  std::vector<std::uint8_t> ack;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, ack));
  ASSERT_EQ(ack.size(), 65u);
  EXPECT_EQ(ack[6], 18);
  EXPECT_EQ(ack[24], 0x01);
  EXPECT_EQ(ack[25], 0x01);
  EXPECT_EQ(ack[24 + 9], 7);   // the alarm's sequence
  EXPECT_EQ(ack[24 + 25], 0);  // no voice session
  EXPECT_EQ(ack[24 + 26], 1);  // failed
  std::vector<std::uint8_t> close;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, close));
  ASSERT_EQ(close.size(), 20u);
  EXPECT_EQ(close[6], 17);
  EXPECT_TRUE(WaitUntil([&] {
    AlarmQueueLock lock(station_->Queue());
    for (const AlarmRecPtr& rec : lock.Records()) {
      if (rec->body[9] == 7 && rec->body[3] == 0x12) return false;
    }
    return true;
  }));
  // The close message goes out before the session is marked blocked.
  EXPECT_TRUE(WaitUntil([&] { return station_->Session().GetCSNetIPState() == kNetIPBlocked; }));
}

// Proxy waits with a reply time-out longer than any test waits.
ProxyTimings LongReplyTimings() {
  ProxyTimings timings = proxytest::ShortTimings();
  timings.replyMs = 600000;
  return timings;
}

// A serial automation, and a network service whose session port takes the
// session's connect and never answers it (the request link is answered).
class SilentSessionPortRoadTest : public SessionRoadTest {
 protected:
  // `runMode`: the host the station runs in, set before its dispatcher starts.
  explicit SilentSessionPortRoadTest(int runMode = 0)
      : SessionRoadTest(kSerialAutomation, [runMode] { RunMode = runMode; }, LongReplyTimings(), 0) {
    redirector_.SetScript([](const testsupport::ConnectRequest& request) {
      testsupport::ConnectReply reply;
      if (request.port == kProxySessionPort) reply.mode = testsupport::ReplyMode::kSilent;
      return reply;
    });
  }
  std::size_t SessionOpens() const {
    std::size_t opens = 0;
    for (const testsupport::ConnectRequest& request : redirector_.Requests()) {
      opens += request.port == kProxySessionPort ? 1 : 0;
    }
    return opens;
  }
  // Ticks, as the tick timer would, until one begins the session's open;
  // returns once the service holds it. A tick that comes while the last
  // open's thread is still ending begins none.
  void BeginSilentOpen(std::size_t opensBefore = 0) {
    const auto began = [&] { return SessionOpens() > opensBefore; };
    for (int ticks = 0; ticks < 20 && !began(); ++ticks) {
      Tick();
      WaitUntil(began, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(began());
  }
  // Queues an event alarm; whether the serial automation gets its line
  // (after the receiver's own events), with the ticks that serve the port
  // meanwhile, as the tick timer's would.
  ::testing::AssertionResult LineArrives() {
    std::string text;
    const auto lines = [&] {
      std::size_t n = 0;
      for (const auto& [at, line] : automation_.Lines()) {
        n += !text.empty() && line.size() >= text.size() &&
                     line.compare(line.size() - text.size(), text.size(), text) == 0
                 ? 1
                 : 0;
      }
      return n;
    };
    EXPECT_EQ(GenEventAlarm(kEventAutomationTest, 0x1234, 0x12, 0x34, nullptr,
                            kFlagsCommunicatorAlarm, 1, 2),
              kAlarmQueued);
    {
      AlarmQueueLock lock(station_->Queue());
      text = lock.Records().back()->automationText;
    }
    // Earlier alarms of the same text may have come already.
    const std::size_t before = linesBefore_;
    const auto came = [&] { return lines() > before; };
    for (int ticks = 0; ticks < 20; ++ticks) {
      if (WaitUntil(came, std::chrono::milliseconds(500))) {
        linesBefore_ = lines();
        return ::testing::AssertionSuccess();
      }
      station_->TickTimerCallback();
    }
    return ::testing::AssertionFailure() << automation_.Count() << " other lines";
  }

  testsupport::SerialAutomation automation_{pty_};
  std::size_t linesBefore_ = 0;  // the test alarm's lines that came so far
};

// While the service holds the session's open unanswered, the dispatcher
// goes on: its ticks are handled, the automation gets its lines, and the
// open under way is left to go on.
TEST_F(SilentSessionPortRoadTest, DispatcherGoesOnWhileTheSessionOpenWaits) {
  BeginSilentOpen();
  Tick(3);
  EXPECT_TRUE(LineArrives());
  EXPECT_EQ(SessionOpens(), 1u);
  EXPECT_EQ(station_->Session().GetCSNetIPState(), kNetIPReopen);
}

// The desktop engine, whose console has the Auto Override.
class DesktopSilentSessionPortRoadTest : public SilentSessionPortRoadTest {
 protected:
  DesktopSilentSessionPortRoadTest() : SilentSessionPortRoadTest(1) {}
};

// The Auto Override off and on again, and a stop and a start (as a
// restart's), in the open's wait each end the open and leave a dispatcher
// that works: no thread is given up, the start makes the dispatcher again,
// the ticks that follow begin a new open.
TEST_F(DesktopSilentSessionPortRoadTest, ModeChangeAndRestartInTheOpenLeaveAWorkingDispatcher) {
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  BeginSilentOpen();
  EXPECT_TRUE(station_->SetAutomationMode(0));
  EXPECT_TRUE(station_->RestoreAutomationMode());
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore);
  EXPECT_EQ(station_->Settings().GetAutomationMode(), 2);
  EXPECT_TRUE(LineArrives());
  BeginSilentOpen(1);
  station_->Stop();
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore);
  EXPECT_TRUE(station_->Start(true));
  BeginSilentOpen(2);
  EXPECT_TRUE(LineArrives());
}

}  // namespace
