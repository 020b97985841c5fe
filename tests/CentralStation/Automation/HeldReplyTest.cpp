#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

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
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testcomm::Bytes;
using testsupport::WaitUntil;

// A communicator's alarm over TCP with the automation on the TCP server and
// AUTO_ACK_MODE_ 1: the listener hands the connection to the queued record,
// and the communicator hears its acknowledgement only once the automation
// client has acknowledged the alarm.
class HeldReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::UseListenerEngine(1, queue_, globals_);
    queue_.SetNewAlarmEvent(&newAlarm_);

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
  }
  void TearDown() override {
    mas_.reset();
    pcs_.reset();
  }

  testsupport::TempHome home_;
  AlarmQueue queue_;
  platform::Event newAlarm_{true};
  platform::Event ackTimeout_{true};
  platform::Event tick_{true};
  testsupport::EngineGlobalsGuard globals_;
  std::unique_ptr<PCSProtocol> pcs_;
  std::unique_ptr<MASProtocol> mas_;
  int pcsPort_ = 0;
};

TEST_F(HeldReplyTest, CommunicatorHearsItsAckOnlyAfterTheAutomationsAck) {
  KeyTable table;
  ASSERT_TRUE(CipherKeyTable(table));
  const Crypt aes(table.data() + 128, nullptr, nullptr, kCryptAesDerived);
  mastest::Peer automation(mastest::ConnectTo("127.0.0.1", mas_->BoundPort()));
  ASSERT_EQ(automation.Read(11), "\n00 OKAY @\r");
  automation.Send(kAutomationACK);
  ASSERT_TRUE(WaitUntil([&] { return mas_->GetMASConnectStatus(); }));

  std::atomic<bool> answered{false};
  Bytes reply;
  std::thread communicator([&] {
    reply = testcomm::Exchange(pcsPort_, testcomm::Request(testcomm::Body(0x0001, 41, 29), &aes));
    answered = true;
  });
  // The alarm line reaches the automation while the communicator still
  // waits for its answer.
  std::string line = automation.Read(1);
  while (!line.empty() && line.back() != '\r') {
    const std::string more = automation.Read(1);
    if (more.empty()) break;
    line += more;
  }
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.front(), '\n');
  EXPECT_EQ(line.back(), '\r');
  EXPECT_FALSE(answered.load());
  {
    AlarmQueueLock lock(queue_);
    ASSERT_EQ(lock.Records().size(), 1u);
    EXPECT_EQ(lock.Records().front()->socket, -1) << "the exchange holds the connection";
  }
  automation.Send(kAutomationACK);
  communicator.join();
  const testcomm::Reply r = testcomm::Parse(reply, &aes);
  ASSERT_TRUE(r.ok) << "the held reply is the enciphered acknowledgement";
  ASSERT_EQ(r.body.size(), 16u);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
  EXPECT_EQ(r.body[15], 2) << "FULL";
  EXPECT_TRUE(WaitUntil([&] {
    AlarmQueueLock lock(queue_);
    return (lock.Records().front()->flags & (kAlarmDelivered | kAlarmAcknowledged)) ==
           (kAlarmDelivered | kAlarmAcknowledged);
  }));
  EXPECT_TRUE(WaitUntil([&] { return pcs_->Listeners().openConnections.load() == 0; }))
      << "closing the held connection leaves the listener's count";
}

}  // namespace
