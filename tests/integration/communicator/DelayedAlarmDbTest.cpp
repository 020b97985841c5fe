#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "data/PData.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"

// The alarm queue's shared-alarm save against the test cluster: a delayed
// alarm is stored and never queued; the same alarm again is the duplicate;
// an update alarm is stored and queued with its row id.
namespace {

class DelayedAlarmDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    globals_.Claim(gpAlarmQueue, &queue_);
    // A city and MAC of this test's own, so tests never meet.
    identity_ = dbtest::NextIdentity(login_);
  }

  AlarmRecPtr Alarm(int type, std::uint16_t flags) const {
    AlarmRecPtr rec = MakeAlarmRec();
    SetBodyWord(*rec, kBodyTypeOffset, static_cast<std::uint16_t>(type));
    SetBodyWord(*rec, kBodySequenceOffset, 9);
    SetBodyWord(*rec, 12, identity_.city);
    SetBodyWord(*rec, 14, 0x0072);
    SetBodyWord(*rec, 16, 0x4321);
    rec->messageType = type;
    rec->flags = flags;
    rec->delay = 3600;
    rec->automationState = kAutomationStateMade;
    const std::uint8_t local[kLocalTimeSize] = {26, 12, 15, 6, 7, 8};
    std::copy(local, local + kLocalTimeSize, rec->localTime);
    std::snprintf(rec->macText, sizeof rec->macText, "%s", identity_.macText);
    return rec;
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  dbtest::TestIdentity identity_;
};

TEST_F(DelayedAlarmDbTest, DelayedAlarmIsStoredOnceAndUpdateAlarmIsQueuedWithItsRow) {
  EXPECT_EQ(AddToAlarmQueue(Alarm(kRecTypeDelayed, kFlagsDelayedAlarm)), kAlarmStoredOnly);
  EXPECT_EQ(queue_.Count(), 0u);
  SharedAlarmRec row;
  ASSERT_TRUE(PData::GetMatchingAlarm(identity_.city, 0x0072, "4321", 9, row));
  EXPECT_EQ(row.type, static_cast<std::uint32_t>(kRecTypeDelayed));
  EXPECT_EQ(row.flags, kFlagsDelayedAlarm);
  EXPECT_EQ(row.recordFlag, 1u);
  EXPECT_EQ(row.time.year, 2026);

  EXPECT_EQ(AddToAlarmQueue(Alarm(kRecTypeDelayed, kFlagsDelayedAlarm)), kAlarmSaveDuplicate);
  EXPECT_EQ(queue_.Count(), 0u);

  EXPECT_EQ(AddToAlarmQueue(Alarm(kRecTypeUpdate, kFlagsUpdateAlarm)), kAlarmQueued);
  ASSERT_EQ(queue_.Count(), 1u);
  SharedAlarmRec update;
  ASSERT_TRUE(PData::GetMatchingAlarm(identity_.city, 0x0072, "4321", 9, update));
  EXPECT_LT(row.sharedId, update.sharedId);
  AlarmQueueLock lock(queue_);
  EXPECT_EQ(lock.Records()[0]->sharedId, update.sharedId);
  EXPECT_EQ(update.type, static_cast<std::uint32_t>(kRecTypeUpdate));
}

// An update alarm stored while the dispatcher is in manual mode is stored
// delivered and acknowledged (0x000C) and finished (state 3), as no
// automation will take it from the table.
TEST_F(DelayedAlarmDbTest, UpdateStoredInManualModeIsFinished) {
  queue_.SetManualModeQuery([] { return true; });
  AlarmRecPtr update = Alarm(kRecTypeUpdate, kFlagsUpdateAlarm);
  SetBodyWord(*update, kBodySequenceOffset, 10);
  EXPECT_EQ(AddToAlarmQueue(std::move(update)), kAlarmQueued);
  SharedAlarmRec row;
  ASSERT_TRUE(PData::GetMatchingAlarm(identity_.city, 0x0072, "4321", 10, row));
  EXPECT_EQ(row.flags & 0x000C, 0x000Cu);
  EXPECT_EQ(row.recordFlag, 3u);
}

}  // namespace
