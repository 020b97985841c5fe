#include <gtest/gtest.h>

#include "CentralStation/AlarmSave.h"
#include "tests/CentralStation/AlarmQueueTestSupport.h"

// The alarm-save pass where it makes no database call: database down, and
// records that cannot be saved (the removal rules). The storing itself is
// tested over the test cluster (tests/integration/history).
namespace {

class AlarmSaveTest : public ::testing::Test, protected alarmtest::QueueFixture {
 protected:
  AlarmSaveTest() { settings_.databaseUp = true; }
  void Add(std::uint16_t flags, std::int32_t automationState) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = flags;
    rec->automationState = automationState;
    AlarmQueueLock lock(queue_);
    lock.Records().push_back(std::move(rec));
  }
  AlarmSaveSettings settings_;
};

TEST_F(AlarmSaveTest, DatabaseDownLeavesTheQueueAlone) {
  Add(0x009D, kAutomationStateMade);  // saved and done
  Add(0x001D, kAutomationStateMade);
  queue_.SetUnsavedCount(77);
  settings_.databaseUp = false;
  EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(queue_.Count(), 2u);
  EXPECT_EQ(queue_.UnsavedCount(), 77);
  EXPECT_EQ(traceLines_.Count("HandleAlarmSave"), 0);
}

// With AUTO_ACK_MODE_ 1 a failed relay (automation state below 0) that is
// saved, not pending, delivered and acknowledged goes even when it is not
// local or complete; anything short of that stays.
TEST_F(AlarmSaveTest, FailedRelaysGoInAutoAckModeOnceSavedAndDone) {
  const struct {
    const char* what;
    int autoAckMode;
    std::int32_t state;
    std::uint16_t flags;
    bool removed;
  } rows[] = {
      {"service ACK failed", 1, -1, 0x008C, true},
      {"line not sent", 1, -2, 0x009C, true},
      {"other auto-ACK mode", 0, -1, 0x008C, false},
      {"relay did not fail", 1, 0, 0x008C, false},
      {"pending", 1, -1, 0x00CC, false},
      {"not acknowledged", 1, -3, 0x0094, false},
      {"not delivered", 1, -1, 0x0098, false},
      {"not saved", 1, -1, 0x001C, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Add(row.flags, row.state);
    settings_.autoAckMode = row.autoAckMode;
    EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
    EXPECT_EQ(queue_.Count(), row.removed ? 0u : 1u);
    AlarmQueueLock lock(queue_);
    lock.Records().clear();
  }
}

}  // namespace
