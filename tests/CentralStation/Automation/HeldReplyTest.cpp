#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CentralStation/Alarms/AlarmJournal.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "tests/CentralStation/Automation/MASTestSupport.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testcomm::Bytes;
using testsupport::WaitUntil;

constexpr std::uint16_t kDone = kAlarmDelivered | kAlarmAcknowledged;

// A communicator's alarm over TCP with the automation on the TCP server and
// AUTO_ACK_MODE_ 1: the listener hands the connection to the queued record,
// and the communicator hears its acknowledgement only once the automation
// client has acknowledged the alarm. The queue keeps its journal in the
// program folder, as the engine's does.
class HeldReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::UseListenerEngine(1, queue_, globals_);
    queue_.SetNewAlarmEvent(&newAlarm_);
    ASSERT_EQ(queue_.KeepInJournal(JournalPath()), 0);

    pcs_ = std::make_unique<PCSProtocol>(1);
    PCSDispatcherHooks pcsHooks;
    pcsHooks.holdAlarmReply = [] { return true; };
    pcs_->SetHooks(pcsHooks);
    ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
    pcsPort_ = pcs_->Listeners().BoundTcpPort();

    mas_ = std::make_unique<MASProtocol>();
    MASStationHooks hooks;
    hooks.newAlarmEvent = &newAlarm_;
    hooks.ackTimeoutEvent = &ackTimeout_;
    hooks.tickEvent = &tick_;
    hooks.automationMode = [] { return 1; };
    hooks.autoAckMode = [] { return 1; };
    mas_->SetStationHooks(hooks);
    mas_->SetTimings(MASTimings{5000, 600000});
    ASSERT_EQ(mas_->StartMASListenService("127.0.0.1", 0), 0);

    KeyTable table;
    ASSERT_TRUE(CipherKeyTable(table));
    aes_ = std::make_unique<Crypt>(table.data() + 128, nullptr, nullptr, kCryptAesDerived);
  }
  void TearDown() override {
    mas_.reset();
    pcs_.reset();
  }

  std::string JournalPath() const { return home_.Home() + kAlarmJournalName; }
  // What a receiver killed now would find in its journal at the next start.
  AlarmJournalRead JournalNow() const {
    const std::string copy = JournalPath() + ".copy";
    std::filesystem::copy_file(JournalPath(), copy,
                               std::filesystem::copy_options::overwrite_existing);
    return ReadAlarmJournal(copy);
  }
  // An automation client that answered its first poll with ACK.
  std::unique_ptr<mastest::Peer> ConnectAutomation() {
    auto automation =
        std::make_unique<mastest::Peer>(mastest::ConnectTo("127.0.0.1", mas_->BoundPort()));
    EXPECT_EQ(automation->Read(11), "\n00 OKAY @\r");
    automation->Send(kAutomationACK);
    EXPECT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }));
    return automation;
  }
  // The next alarm line the automation client gets, up to its CR.
  static std::string ReadAlarmLine(mastest::Peer& automation) {
    std::string line = automation.Read(1);
    while (!line.empty() && line.back() != '\r') {
      const std::string more = automation.Read(1);
      if (more.empty()) break;
      line += more;
    }
    return line;
  }
  Bytes AlarmRequest() const {
    return testcomm::Request(testcomm::Body(0x0001, 41, 29), aes_.get());
  }
  bool QueuedDone(std::size_t index) {
    AlarmQueueLock lock(queue_);
    return index < lock.Records().size() && (lock.Records()[index]->flags & kDone) == kDone;
  }

  testsupport::TempHome home_;
  AlarmQueue queue_;
  platform::Event newAlarm_{true};
  platform::Event ackTimeout_{true};
  platform::Event tick_{true};
  testsupport::EngineGlobalsGuard globals_;
  std::unique_ptr<PCSProtocol> pcs_;
  std::unique_ptr<MASProtocol> mas_;
  std::unique_ptr<Crypt> aes_;
  int pcsPort_ = 0;
};

TEST_F(HeldReplyTest, CommunicatorHearsItsAckOnlyAfterTheAutomationsAck) {
  std::unique_ptr<mastest::Peer> automation = ConnectAutomation();
  std::atomic<bool> answered{false};
  Bytes reply;
  std::thread communicator([&] {
    reply = testcomm::Exchange(pcsPort_, AlarmRequest());
    answered = true;
  });
  // The alarm line reaches the automation while the communicator still
  // waits for its answer.
  const std::string line = ReadAlarmLine(*automation);
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.front(), '\n');
  EXPECT_EQ(line.back(), '\r');
  EXPECT_FALSE(answered.load());
  {
    AlarmQueueLock lock(queue_);
    ASSERT_EQ(lock.Records().size(), 1u);
    EXPECT_EQ(lock.Records().front()->socket, -1) << "the exchange holds the connection";
  }
  automation->Send(kAutomationACK);
  communicator.join();
  const testcomm::Reply r = testcomm::Parse(reply, aes_.get());
  ASSERT_TRUE(r.ok) << "the held reply is the enciphered acknowledgement";
  ASSERT_EQ(r.body.size(), 16u);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
  EXPECT_EQ(r.body[15], 2) << "FULL";
  EXPECT_TRUE(WaitUntil([&] { return QueuedDone(0); }));
  EXPECT_TRUE(WaitUntil([&] { return pcs_->Listeners().openConnections.load() == 0; }))
      << "closing the held connection leaves the listener's count";
}

// The communicator is told only what a crash cannot take back: when its
// reply arrives, the journal already holds the alarm delivered and
// acknowledged. A journal that cannot keep it means no reply (the
// communicator sends the alarm again), while the alarm is delivered all the
// same and kept once the journal is written again.
TEST_F(HeldReplyTest, HeldReplyGoesOutOnlyOnceTheAckedAlarmIsInTheJournal) {
  struct Case {
    const char* name;
    bool journalFull;
  };
  // The full journal first: its limit is then the size of the file as it
  // was made, with no write of an earlier alarm still to come.
  const Case cases[] = {
      {"journal full: no reply, the alarm delivered and kept later", true},
      {"journal writable: reply, the alarm already in the journal", false},
  };
  std::unique_ptr<mastest::Peer> automation = ConnectAutomation();
  std::size_t queued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<testsupport::FileSizeLimit> full;
    if (c.journalFull) full.emplace(std::filesystem::file_size(JournalPath()));
    const int communicator = testcomm::Connect(pcsPort_);
    ASSERT_GE(communicator, 0);
    const Bytes request = AlarmRequest();
    ::send(communicator, request.data(), request.size(), MSG_NOSIGNAL);
    ASSERT_EQ(ReadAlarmLine(*automation).back(), '\r');
    ++queued;
    automation->Send(kAutomationACK);

    // The first byte (or the close) of the answer: a crash right now.
    pollfd p{communicator, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(testsupport::kWaitLimit.count())), 1);
    const AlarmJournalRead atReply = JournalNow();
    const Bytes reply = testcomm::ReadToClose(communicator);
    ::close(communicator);
    ASSERT_TRUE(WaitUntil([&] { return QueuedDone(queued - 1); }))
        << "the automation has the alarm: it is delivered either way";
    if (!c.journalFull) {
      EXPECT_TRUE(testcomm::Parse(reply, aes_.get()).ok);
      ASSERT_EQ(atReply.records.size(), queued);
      EXPECT_EQ(atReply.records.back()->flags & kDone, kDone);
      EXPECT_EQ(atReply.records.back()->automationState, kDeliveryDone);
      continue;
    }
    EXPECT_TRUE(reply.empty()) << "closed without a reply";
    {
      AlarmQueueLock lock(queue_);
      EXPECT_EQ(lock.Records()[queued - 1]->automationState, kDeliveryAckFailed);
    }
    full.reset();
    queue_.RetryJournal();
    ASSERT_TRUE(WaitUntil([&] { return queue_.JournalReady(); }));
    const AlarmJournalRead later = JournalNow();
    ASSERT_EQ(later.records.size(), queued);
    EXPECT_EQ(later.records.back()->flags & kDone, kDone);
    EXPECT_EQ(later.records.back()->automationState, kDeliveryAckFailed);
  }
  EXPECT_TRUE(WaitUntil([&] { return pcs_->Listeners().openConnections.load() == 0; }));
}

}  // namespace
