// The session link against the fake redirector's session end: the start,
// close and acknowledgement messages on the wire, and the service's
// alarms taken from what it sends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/NetService/CSSession.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "tests/CentralStation/NetService/NetServiceTestSupport.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

constexpr std::uint8_t kCity = 0x12, kCsid = 0x34;

// The 41-byte body of a service alarm for city and CSID, told apart by
// `tag`.
std::vector<std::uint8_t> AlarmBody(std::uint8_t tag, std::uint8_t city = kCity,
                                    std::uint8_t csid = kCsid, std::uint16_t type = 0x8101) {
  std::vector<std::uint8_t> body(41, 0);
  body[0] = static_cast<std::uint8_t>(type >> 8);
  body[1] = static_cast<std::uint8_t>(type);
  body[3] = city;
  body[5] = csid;
  body[7] = 0x42;  // account
  body[9] = tag;   // sequence
  body[12] = 0x12;
  body[14] = 0x34;
  body[18] = 0x13;  // event 1 3 0
  body[19] = 0x00;
  return body;
}

std::vector<std::uint8_t> Message(std::uint16_t command, const std::vector<std::uint8_t>& body = {},
                                  std::uint32_t length = 0xFFFFFFFF) {
  std::vector<std::uint8_t> m(24, 0);
  std::memcpy(m.data(), "MSGTep", 6);
  m[6] = static_cast<std::uint8_t>(command);
  m[7] = static_cast<std::uint8_t>(command >> 8);
  std::memcpy(m.data() + 8, "0a0b0c0d0e0f", 12);
  const std::uint32_t n = length != 0xFFFFFFFF ? length : static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) m[20 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

std::vector<std::uint8_t> KeepAlive() {
  std::vector<std::uint8_t> m = Message(0xFFFF);
  m.resize(20);
  return m;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class CSSessionTest : public ::testing::Test {
 protected:
  // `replyMs`, `sendMs`: how long the proxy waits for a connect's reply and
  // for room for each send.
  explicit CSSessionTest(int replyMs = 200, int sendMs = proxytest::ShortTimings().sendMs)
      : home_(redirector_.Port(),
              "OVLPCITY_=0012\r\nOVLPCS_=0034\r\nRECEIVER_NUMBER_=120\r\nGROUP_NUMBER_=2457\r\n"),
        proxy_(replyMs, sendMs) {
    trace_.SetWindow(true, &lines_);
    queue_.SetNewAlarmEvent(&newAlarm_);
    globals_.Claim(gpProxyProtocol, proxy_.Get());
    globals_.Claim(gpAlarmQueue, &queue_);
    proxy_.Get()->IP().ReportSuccess({proxytest::Address("127.0.0.1"), 0});
    CSSessionHooks hooks;
    hooks.setNetIPState = [this](int state) { state_.store(state); };
    hooks.sendOnlyMode = [this] { return sendOnly_.load(); };
    hooks.csidRanges = [this] { return ranges_.load(); };
    CSSessionTiming timing;
    timing.sendOnlyPauseMs = 5;
    session_ = std::make_unique<CSSessionLink>(hooks, timing, clock_);
  }
  ~CSSessionTest() override {
    session_.reset();
    if (service_ >= 0) ::close(service_);
    trace_.SetWindow(false, nullptr);
  }

  // Starts the session and takes the service's end; checks the start.
  void Open() {
    ASSERT_TRUE(session_->Start());
    ASSERT_TRUE(WaitUntil([&] { return state_.load() == 16; }));
    service_ = redirector_.TakeSession();
    ASSERT_GE(service_, 0);
    std::vector<std::uint8_t> start;
    ASSERT_TRUE(testsupport::ReadDataFrame(service_, start));
    ASSERT_EQ(start.size(), 20u);
    EXPECT_EQ(std::string(start.begin(), start.begin() + 6), "MSGTep");
    EXPECT_EQ(start[6], 16);
    EXPECT_EQ(std::string(start.begin() + 8, start.begin() + 20), "0a0b0c0d0e0f");
    const auto request = redirector_.Requests().back();
    EXPECT_EQ(request.port, kProxySessionPort);
  }
  void Send(const std::vector<std::uint8_t>& data) {
    ASSERT_TRUE(testsupport::SendDataFrame(service_, data));
  }
  std::size_t Queued() const { return queue_.Count(); }
  // Waits until the reader has handled `n` responses in all.
  bool Handled(int n) const {
    return WaitUntil([&] { return lines_.Count("CenSta: CSProcessResponse Complete") >= n; });
  }

  // A time far from today's, so that a record stamped by the real clock shows.
  platform::ManualClock clock_{std::chrono::system_clock::time_point{} +
                               std::chrono::seconds(1700000000)};
  testsupport::FakeRedirector redirector_;
  proxytest::ProxyHome home_;
  netsvctest::TestProxy proxy_;
  clsTrace trace_;
  testsupport::TraceLines lines_;
  platform::Event newAlarm_{true, false};
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  OrvalinkCS link_{1};
  std::atomic<int> state_{256};
  std::atomic<bool> sendOnly_{false};
  std::atomic<bool> ranges_{false};
  std::unique_ptr<CSSessionLink> session_;
  int service_ = -1;
};

TEST_F(CSSessionTest, KeepAliveThenAlarmInOneBlockQueuesTheAlarmOwedAnAck) {
  Open();
  Send(Join({KeepAlive(), Message(18, AlarmBody(1))}));
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 1; }));
  AlarmQueueLock lock(queue_);
  const AlarmRec& rec = *lock.Records().at(0);
  EXPECT_EQ(rec.flags, 0);  // owed an acknowledgement to the service
  EXPECT_EQ(std::memcmp(rec.body, AlarmBody(1).data(), 41), 0);
  EXPECT_EQ(rec.receiverNumber, 120u);
  EXPECT_EQ(rec.groupNumber, 2457u);
  EXPECT_EQ(rec.automationState, 1);
  EXPECT_EQ(rec.socket, -1);
  const platform::LocalTime t = platform::ToLocalTime(clock_.Now());
  EXPECT_EQ(std::vector<int>(rec.localTime, rec.localTime + 6),
            (std::vector<int>{t.year - 2000, t.month, t.day, t.hour, t.minute, t.second}))
      << "stamped by the link's clock";
}

TEST_F(CSSessionTest, RepeatedBodyIsADuplicateOnlyRightAfterItself) {
  const struct {
    std::vector<std::uint8_t> tags;
    std::size_t queued;
  } cases[] = {{{1, 1}, 1}, {{1, 2, 1}, 3}, {{1, 2, 2, 1}, 3}};
  int handled = 0;
  for (const auto& c : cases) {
    session_->Stop();
    session_->JoinReader();
    {
      AlarmQueueLock lock(queue_);
      lock.Records().clear();
    }
    Open();
    for (std::uint8_t tag : c.tags) Send(Message(18, AlarmBody(tag)));
    handled += static_cast<int>(c.tags.size());
    // Frames may be read together; wait for every body to be looked at.
    ASSERT_TRUE(WaitUntil([&] {
      return lines_.Count("CenSta: CSProcessResponse check more data") >= handled;
    }));
    EXPECT_EQ(Queued(), c.queued);
    ::close(service_);
    service_ = -1;
  }
}

TEST_F(CSSessionTest, ForeignAlarmsAndOtherBodiesAreSkippedAndTheRestStillRead) {
  Open();
  Send(Join({Message(18, AlarmBody(1, kCity + 1)), Message(18, AlarmBody(2, kCity, kCsid + 1)),
             Message(18, AlarmBody(3, kCity, kCsid, 0x0101)), Message(18, AlarmBody(4), 40),
             Message(18, AlarmBody(5))}));
  ASSERT_TRUE(Handled(1));
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 1; }));
  {
    AlarmQueueLock lock(queue_);
    EXPECT_EQ(lock.Records().at(0)->body[9], 5);
  }
  EXPECT_EQ(lines_.Count("invalid account identifier"), 2);
}

TEST_F(CSSessionTest, WithCSIDRangesAHigherCSIDIsAccepted) {
  ranges_.store(true);
  Open();
  Send(Join({Message(18, AlarmBody(1, kCity, kCsid + 9)), Message(18, AlarmBody(2, kCity, kCsid - 1))}));
  ASSERT_TRUE(Handled(1));
  EXPECT_TRUE(WaitUntil([&] { return Queued() == 1; }));
  EXPECT_EQ(lines_.Count("invalid account identifier"), 1);
}

TEST_F(CSSessionTest, MessageSplitAcrossTwoFramesIsJoined) {
  Open();
  const std::vector<std::uint8_t> whole = Join({KeepAlive(), Message(18, AlarmBody(7))});
  Send(std::vector<std::uint8_t>(whole.begin(), whole.begin() + 30));
  ASSERT_TRUE(Handled(1));
  EXPECT_EQ(Queued(), 0u);
  Send(std::vector<std::uint8_t>(whole.begin() + 30, whole.end()));
  ASSERT_TRUE(WaitUntil([&] { return Queued() == 1; }));
  EXPECT_EQ(lines_.Count("Incorrect Header"), 0);
}

TEST_F(CSSessionTest, AcknowledgementIsOne85ByteFrameWithTheRecordsBody) {
  Open();
  AlarmRec rec;
  std::vector<std::uint8_t> body = AlarmBody(3);
  body[0] = 0x01;
  body[1] = 0x01;
  body[26] = 1;
  std::memcpy(rec.body, body.data(), 41);
  ASSERT_EQ(session_->SendAlarmAck(rec), 0);
  std::vector<std::uint8_t> data;
  std::size_t frameSize = 0;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, data, &frameSize));
  EXPECT_EQ(frameSize, 85u);
  ASSERT_EQ(data.size(), 65u);
  EXPECT_EQ(data[6], 18);
  EXPECT_EQ(data[20], 41);
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 24, data.end()), body);
}

TEST_F(CSSessionTest, CloseSendsTheCloseMessageAndEndsTheSession) {
  Open();
  session_->SendClose();
  EXPECT_FALSE(session_->IsOpen());
  EXPECT_EQ(state_.load(), 256);
  std::vector<std::uint8_t> close;
  ASSERT_TRUE(testsupport::ReadDataFrame(service_, close));
  ASSERT_EQ(close.size(), 20u);
  EXPECT_EQ(close[6], 17);
  AlarmRec rec;
  EXPECT_EQ(session_->SendAlarmAck(rec), -1);
}

// The reader blocked on a silent service ends on Stop; the service sees
// the connection end once the reader has let go of it.
TEST_F(CSSessionTest, StopEndsABlockedReaderAndTheConnection) {
  Open();
  ASSERT_TRUE(lines_.Await("CenSta: CSRecv Task from Orvalink."));
  session_->Stop();
  session_->JoinReader();
  EXPECT_EQ(lines_.Count("session thread did not end"), 0);
  char byte;
  EXPECT_EQ(::recv(service_, &byte, 1, 0), 0);
}

TEST_F(CSSessionTest, ServiceClosingTheSessionMarksTheLinkToBeReopened) {
  Open();
  ::close(service_);
  service_ = -1;
  ASSERT_TRUE(lines_.Await("CenSta: CSRecvTask recv error"));
  // The reader lets go of the socket first, then marks the link.
  EXPECT_TRUE(WaitUntil([&] { return state_.load() == 256; }));
  EXPECT_FALSE(session_->IsOpen());
}

TEST_F(CSSessionTest, InSendOnlyModeNothingIsRead) {
  sendOnly_.store(true);
  Open();
  Send(Message(18, AlarmBody(1)));
  ASSERT_TRUE(WaitUntil([&] { return lines_.Count("CenSta: CSRecvTask Send only mode wait.") >= 3; }));
  EXPECT_EQ(Queued(), 0u);
  sendOnly_.store(false);
  EXPECT_TRUE(WaitUntil([&] { return Queued() == 1; }));
}

// A network service whose session port takes the connect and never
// answers it.
class SilentSessionPortTest : public CSSessionTest {
 protected:
  SilentSessionPortTest() : CSSessionTest(600000) {
    redirector_.SetScript([](const testsupport::ConnectRequest& request) {
      testsupport::ConnectReply reply;
      if (request.port == kProxySessionPort) reply.mode = testsupport::ReplyMode::kSilent;
      return reply;
    });
  }
};

// The open waits for the reply on the session's own thread: Start returns
// at once, a Start meanwhile leaves that open going, and Stop ends it at
// once, long before the proxy's reply time-out.
TEST_F(SilentSessionPortTest, OpenWaitsAsideAndStopEndsIt) {
  ASSERT_TRUE(session_->Start());
  ASSERT_TRUE(WaitUntil([&] { return redirector_.RequestCount() == 1; }));
  EXPECT_TRUE(session_->IsOpening());
  EXPECT_TRUE(session_->Start());
  EXPECT_FALSE(session_->IsOpen());
  EXPECT_EQ(state_.load(), 256);
  session_->Stop();
  session_->JoinReader();
  EXPECT_EQ(lines_.Count("session thread did not end"), 0);
  EXPECT_FALSE(session_->IsOpening());
  EXPECT_EQ(redirector_.RequestCount(), 1u);
  EXPECT_EQ(state_.load(), 256);
}

// A service that has stopped reading its session, with a proxy whose send
// limit is longer than any test waits.
class StalledServiceTest : public CSSessionTest {
 protected:
  StalledServiceTest() : CSSessionTest(200, 600000) {}
};

// Keep-alives go out until the socket's buffers are full; then the next
// fails after the writability wait (the dispatcher's tick stops the
// session), never after the proxy's send limit.
TEST_F(StalledServiceTest, KeepAliveOnAFullSocketFailsAfterTheWritabilityWait) {
  Open();
  int sent = 0;
  while (session_->SendKeepAlive() == 14) ++sent;
  EXPECT_GT(sent, 0);
}

TEST_F(CSSessionTest, WithoutALastGoodRedirectorNoSessionStarts) {
  proxy_.Get()->IP().ReportFailure({proxytest::Address("127.0.0.1"), 0});
  EXPECT_FALSE(session_->Start());
  EXPECT_EQ(redirector_.RequestCount(), 0u);
}

}  // namespace
