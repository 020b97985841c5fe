// The dispatcher's delayed alarms of direct mode 1 against the test
// cluster, with a serial automation played at a pseudo-terminal: a due
// delayed alarm is fetched, sent and acknowledged; an abort finishes the
// row so it is never handed out; an update without its alarm makes one.
// The station's queue runs on a manual clock, so a due time comes when the
// test moves it there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "platform/Clock.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr std::uint16_t kCsid = 0x0072;
constexpr std::uint16_t kAccount = 0x4321;

class DirectModeDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    DirectMode = 1;
    RunMode = 0;
    identity_ = dbtest::NextIdentity(login_);  // this test's own city and MAC
    char ini[256];
    std::snprintf(ini, sizeof ini,
                  "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSRECEIVEMODE_=0\r\n"
                  "OVLPCITY_=%04X\r\nOVLPCS_=%04X\r\n",
                  identity_.city, kCsid);
    ConfigFile::SetIniFile("ZarnPC.ini");
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini", ini);
    pty_.LinkAsComPort(1);
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    timing.ackTimeoutMs = 5000;
    station_ = CentralStation::Make(timing, clock_);
  }
  void TearDown() override { station_.reset(); }

  // A delayed alarm of this run's city stored in the shared table.
  void StoreDelayed(std::uint16_t sequence, int delay) {
    AlarmRecPtr rec = MakeAlarmRec();
    SetBodyWord(*rec, kBodyTypeOffset, kRecTypeDelayed);
    SetBodyWord(*rec, kBodyCityOffset, identity_.city);
    SetBodyWord(*rec, kBodyCSIDOffset, kCsid);
    SetBodyWord(*rec, kBodyAccountOffset, kAccount);
    SetBodyWord(*rec, kBodySequenceOffset, sequence);
    SetBodyWord(*rec, 12, identity_.city);
    SetBodyWord(*rec, 14, kCsid);
    SetBodyWord(*rec, 16, kAccount);
    rec->messageType = kRecTypeDelayed;
    rec->flags = kFlagsDelayedAlarm;
    rec->delay = delay;
    rec->automationState = kAutomationStateMade;
    const std::uint8_t local[kLocalTimeSize] = {26, 12, 15, 6, 7, 8};
    std::copy(local, local + kLocalTimeSize, rec->localTime);
    std::snprintf(rec->macText, sizeof rec->macText, "%s", identity_.macText);
    ASSERT_EQ(AddToAlarmQueue(std::move(rec)), kAlarmStoredOnly);
  }

  SharedAlarmRec Row(std::uint16_t sequence) const {
    SharedAlarmRec row;
    EXPECT_TRUE(PData::GetMatchingAlarm(identity_.city, kCsid, "4321", sequence, row));
    return row;
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  testsupport::PseudoTerminal pty_;
  testsupport::EngineGlobalsGuard globals_;
  platform::ManualClock clock_{std::chrono::system_clock::now()};
  platform::SharedOwner<CentralStation> station_;
  dbtest::TestIdentity identity_;
};

TEST_F(DirectModeDbTest, DueDelayedAlarmIsFetchedOnceSentAndAcknowledged) {
  StoreDelayed(1, 0);
  station_->Delayed().GetNextAutoRdyAlarm();
  station_->Delayed().GetNextAutoRdyAlarm();  // handed out once
  ASSERT_EQ(station_->Queue().Count(), 1u);
  std::string line;
  {
    AlarmQueueLock lock(station_->Queue());
    const AlarmRec& rec = *lock.Records()[0];
    EXPECT_EQ(rec.sharedId, Row(1).sharedId);
    EXPECT_NE(rec.flags & kAlarmDue, 0);
    line = "\n" + std::string(rec.automationText) + "\r";
  }
  EXPECT_EQ(pty_.Receive(line.size()), line);
  pty_.Send("\x06");
  ASSERT_TRUE(testsupport::WaitUntil([&] { return (Row(1).flags & kAlarmDelivered) != 0; }));
  EXPECT_EQ(Row(1).recordFlag, 2u);
}

// A ping that picks up a delayed alarm before its due time acknowledges it
// to the communicator; the queued record must still reach the automation
// and the history once it is due, though the ready read no longer hands
// its row out.
TEST_F(DirectModeDbTest, DelayedAlarmPickedUpByAPingIsSentWhenDue) {
  StoreDelayed(4, 2);
  char macText[13];
  std::snprintf(macText, sizeof macText, "%s", identity_.macText);
  std::uint8_t reply[kCommBufferSize] = {};
  int length = 0;
  ASSERT_EQ(station_->Delayed().PingRetry(macText, reply, sizeof reply, length),
            PingAnswer::kQueued);
  ASSERT_EQ(station_->Queue().Count(), 1u);
  std::string line;
  std::int64_t due = 0;
  {
    AlarmQueueLock lock(station_->Queue());
    EXPECT_EQ(lock.Records()[0]->flags & kAlarmDue, 0) << "not due yet";
    line = "\n" + std::string(lock.Records()[0]->automationText) + "\r";
    due = lock.Records()[0]->dueTime;
  }
  clock_.Set(std::chrono::system_clock::from_time_t(due - 1));
  station_->Delayed().GetNextAutoRdyAlarm();  // the dispatcher's pass every third tick
  {
    AlarmQueueLock lock(station_->Queue());
    EXPECT_EQ(lock.Records()[0]->flags & kAlarmDue, 0) << "due a second early";
  }
  clock_.Set(std::chrono::system_clock::from_time_t(due));
  station_->Delayed().GetNextAutoRdyAlarm();
  EXPECT_EQ(pty_.Receive(line.size()), line);
  pty_.Send("\x06");
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    AlarmQueueLock lock(station_->Queue());
    return (lock.Records()[0]->flags & kAlarmAcknowledged) != 0;
  }));
  // Acknowledged by the automation: the alarm-save pass stores it in the
  // history and lets it go.
  station_->Saving().Start();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return station_->Queue().Count() == 0u; }));
}

// The row is stored due at once, so that only its being finished keeps the
// ready read from handing it out.
TEST_F(DirectModeDbTest, AbortedAlarmIsRecordedAndNeverHandedOut) {
  StoreDelayed(2, 0);
  EXPECT_EQ(station_->Delayed().AbortDelayedAlarm(identity_.city, kCsid, kAccount, 2),
            DelayedChange::kApplied);
  {
    AlarmQueueLock lock(station_->Queue());
    ASSERT_EQ(lock.Records().size(), 1u);
    const AlarmRec& rec = *lock.Records()[0];
    EXPECT_EQ(rec.flags, 0x001D);
    EXPECT_NE(std::string(rec.description).find("(Aborted)"), std::string::npos);
  }
  EXPECT_EQ(Row(2).recordFlag, 3u);
  std::vector<SharedAlarmRec> ready;
  PData::GetNextReadyToSendSharedAlarm(identity_.city, kCsid, ready);
  EXPECT_TRUE(std::none_of(ready.begin(), ready.end(),
                           [](const SharedAlarmRec& r) { return r.sequence == 2; }));
  EXPECT_EQ(station_->Delayed().AbortDelayedAlarm(identity_.city, kCsid, kAccount, 2),
            DelayedChange::kFinished);
  EXPECT_EQ(station_->Delayed().AbortDelayedAlarm(identity_.city, kCsid, kAccount, 77),
            DelayedChange::kNoMatch);
}

TEST_F(DirectModeDbTest, UpdateWithoutItsAlarmQueuesANewOne) {
  const std::uint16_t city = identity_.city;
  std::uint8_t body[kAlarmDataSize] = {};
  body[0] = 0x04, body[1] = 0x01;
  body[2] = static_cast<std::uint8_t>(city >> 8), body[3] = static_cast<std::uint8_t>(city);
  body[5] = kCsid;
  body[6] = 0x43, body[7] = 0x21, body[9] = 5;
  EXPECT_EQ(station_->Delayed().UpdateDelayedAlarm(city, kCsid, kAccount, 5, body, "02a4e7000001"),
            DelayedChange::kNoMatch);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return station_->Queue().Count() == 1u; }));
  AlarmQueueLock lock(station_->Queue());
  EXPECT_EQ(lock.Records()[0]->messageType, kRecTypeUpdate);
  EXPECT_STREQ(lock.Records()[0]->macText, "02a4e7000001");
}

}  // namespace
