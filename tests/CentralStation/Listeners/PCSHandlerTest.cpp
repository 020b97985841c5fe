#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "platform/Clock.h"
#include "tests/CentralStation/support/HandleInBuffer.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

namespace {

using testcomm::Bytes;

// Short and lying bodies handled in direct mode 1 (no database): each is
// answered as the format says, reads nothing past the message, and the
// receiver goes on serving.
class PCSHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::UseListenerEngine(1, queue_, globals_);
    pcs_ = std::make_unique<PCSProtocol>(1, clock_);
  }

  // Handles `request` in a buffer whose bytes past the message are 0xEE;
  // returns the parsed reply (ok false for no reply).
  testcomm::Reply Handle(const Bytes& request, int* length = nullptr) {
    return testcomm::HandlePlain(*pcs_, request, 0xEE, length);
  }

  // 2026-12-15 04:05:06 UTC.
  platform::ManualClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1797307506))};
  testsupport::TempHome home_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  std::unique_ptr<PCSProtocol> pcs_;  // ends before the guard
};

TEST_F(PCSHandlerTest, ShortAndLyingBodies) {
  struct Case {
    const char* name;
    std::uint16_t type;
    std::size_t bodySize;
    std::uint16_t dataLength;
    std::uint16_t qosKind;    // supervision only
    std::size_t replyBody;    // 0: empty reply
    std::uint16_t replyType;  // when replyBody > 0
  };
  const Case cases[] = {
      {"late check-in claiming 100 data bytes in 12", 0x0002, 12, 100, 0, 14, 0x8003},
      {"late check-in one byte short of its QOS data", 0x0002, 111, 100, 0, 14, 0x8003},
      {"supervision kind 21 with its cells cut", 0x0003, 14 + 60, 200, 21, 14, 0x8003},
      {"supervision kind 9 cut", 0x0003, 14 + 20, 328, 9, 14, 0x8003},
      {"supervision without its kind", 0x0003, 12, 0, 0, 14, 0x8003},
      {"abort with a bare header", 0x0301, 12, 0, 0, 16, 0x8301},
      {"update with a bare header", 0x0401, 12, 0, 0, 16, 0x8401},
      {"alarm cut to 40", 0x0001, 40, 29, 0, 0, 0},
      {"registration cut to 291", 0x0005, 291, 280, 0, 0, 0},
      {"typed message shorter than its type", 0x0001, 1, 0, 0, 0, 0},
      {"unknown type", 0x0777, 12, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = testcomm::Body(c.type, c.bodySize, c.dataLength);
    if (c.bodySize == 1) body[0] = 0;
    if (c.type == 0x0003 && c.bodySize >= 14) testcomm::Be16(body, 12, c.qosKind);
    testcomm::Reply r = Handle(testcomm::Request(body, nullptr));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.body.size(), c.replyBody);
    if (c.replyBody > 0) {
      EXPECT_EQ(testcomm::GetBe16(r.body, 0), c.replyType);
    }
    if (c.replyBody == 16) {
      // The token and voice bytes the bare header does not hold read as 0.
      EXPECT_EQ(Bytes(r.body.begin() + 12, r.body.end()), (Bytes{0, 0, 0, 2}));
    }
  }
  // Each check-in raised its event alarm, whose text is the message as far
  // as it goes: nothing of the buffer beyond it.
  AlarmQueueLock lock(queue_);
  ASSERT_FALSE(lock.Records().empty());
  const AlarmRec& first = *lock.Records().front();
  const std::size_t held = 48 + 12 + 2;
  EXPECT_EQ(Bytes(first.eventText + held, first.eventText + kEventTextSize),
            Bytes(kEventTextSize - held, 0));
}

TEST_F(PCSHandlerTest, AlarmTakesTheReceptionTime) {
  Bytes body = testcomm::Body(0x0001, 41, 29);
  for (std::size_t i = 27; i < 35; ++i) body[i] = 0x99;
  testcomm::Reply r = Handle(testcomm::Request(body, nullptr));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Bytes(r.message.begin() + 20, r.message.begin() + 26), (Bytes{26, 12, 15, 4, 5, 6}))
      << "reply stamp: year-2000, month, day, hour, minute, second";
  ASSERT_EQ(queue_.Count(), 1u);
  AlarmQueueLock lock(queue_);
  const AlarmRec& rec = *lock.Records().front();
  EXPECT_EQ(Bytes(rec.body + 27, rec.body + 35), (Bytes{12, 15, 26, 4, 5, 6, 0, 0xFE}))
      << "event time: month, day, year-2000, hour, minute, second; then 0 and the source";
  EXPECT_EQ(Bytes(rec.eventText, rec.eventText + 6), (Bytes{'C', 'B', 'K', 'P', 'P', 'R'}));
  EXPECT_EQ(Bytes(rec.eventText + 89, rec.eventText + kEventTextSize), Bytes(11, 0))
      << "the event text holds the first 89 bytes of the message";
}

// An alarm and the handler's own event alarms carry the receiver and group
// numbers of this receiver's identity; with the receiver/group report format
// they lead the automation line.
TEST_F(PCSHandlerTest, AlarmsAndEventsCarryTheReceiverAndGroupNumbers) {
  PCSDispatcherHooks hooks;
  hooks.identity = [] {
    ReceiverIdentity id;
    id.receiverNumber = 12;
    id.groupNumber = 345;
    return id;
  };
  pcs_->SetHooks(hooks);
  queue_.SetLineSettings({1, 1});
  ASSERT_TRUE(Handle(testcomm::Request(testcomm::Body(0x0001, 41, 29), nullptr)).ok);
  ASSERT_TRUE(Handle(testcomm::Request(testcomm::Body(0x0002, 112, 100), nullptr)).ok);
  AlarmQueueLock lock(queue_);
  ASSERT_EQ(lock.Records().size(), 2u) << "the alarm and the late check-in's event";
  for (const AlarmRecPtr& rec : lock.Records()) {
    EXPECT_EQ(rec->receiverNumber, 12u);
    EXPECT_EQ(rec->groupNumber, 345u);
  }
  EXPECT_EQ(std::string(lock.Records()[0]->automationText).substr(0, 6), "12345 ");
}

TEST_F(PCSHandlerTest, BadCrcAndIllegalMacGetNoDeciphering) {
  const std::uint8_t otherVendor[6] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50};
  int length = 0;
  EXPECT_FALSE(Handle(testcomm::Request({}, nullptr, true, otherVendor), &length).ok);
  EXPECT_EQ(length, -1);
  Bytes request = testcomm::Request(testcomm::Body(0x0001, 41, 29), nullptr);
  request[60] ^= 1;
  Handle(request, &length);
  EXPECT_EQ(length, static_cast<int>(request.size()));
  EXPECT_EQ(queue_.Count(), 0u);
}

}  // namespace

namespace {

// The hold of a type-1 alarm's reply for the TCP automation server: only
// over TCP and only when the hook asks; the record then owns the
// connection, and a record that cannot be queued closes it unanswered.
TEST_F(PCSHandlerTest, AlarmReplyIsHeldOnlyOverTcpWhenAskedAndOnlyWhenQueued) {
  struct Case {
    const char* name;
    std::int32_t kind;
    bool hold;
    bool queueFreed;
    bool held;
  };
  const Case cases[] = {
      {"TCP, hold asked", kConnectionTcp, true, false, true},
      {"UDP, hold asked", kConnectionUdp, true, false, false},
      {"TCP, no hold", kConnectionTcp, false, false, false},
      {"TCP, hold asked, no queue", kConnectionTcp, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlarmQueue queue;
    testsupport::EngineGlobalsGuard caseGlobals;
    caseGlobals.Claim(gpAlarmQueue, &queue);
    if (c.queueFreed) queue.Free();
    PCSDispatcherHooks hooks;
    if (c.hold) hooks.holdAlarmReply = [] { return true; };
    pcs_->SetHooks(hooks);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    IPConnectionInfo info{};
    info.connectionKind = c.kind;
    info.socket = pair[0];
    const testcomm::Handled handled = testcomm::HandleInBuffer(
        *pcs_, info, testcomm::Request(testcomm::Body(0x0001, 41, 29), nullptr));
    EXPECT_EQ(handled.send, !c.held);
    if (c.held) {
      EXPECT_EQ(handled.length, 0);
    }
    if (c.queueFreed) {
      EXPECT_EQ(::fcntl(pair[0], F_GETFD), -1) << "freeing the record closed the connection";
    } else {
      AlarmQueueLock lock(queue);
      ASSERT_EQ(lock.Records().size(), 1u);
      const AlarmRec& rec = *lock.Records().front();
      EXPECT_EQ(rec.socket, c.held ? pair[0] : -1);
      if (c.held) {
        Bytes stored(rec.rawMessage, rec.rawMessage + rec.rawLength);
        const testcomm::Reply r = testcomm::Parse(stored, nullptr);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.body.size(), 16u);
        EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
        lock.Records().front()->socket = -1;  // the test closes its own end
      }
      ::close(pair[0]);
    }
    ::close(pair[1]);
  }
}

}  // namespace
