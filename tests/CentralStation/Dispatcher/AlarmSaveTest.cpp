#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CentralStation/Alarms/SourceAnswers.h"
#include "CentralStation/Dispatcher/AlarmSave.h"
#include "data/AlarmHistoryRow.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"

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
    queue_.AddShared(std::move(rec));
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

// At level 2 the receiver takes no alarm that would start the save again,
// so the save thread goes on with further passes until the backlog is
// below level 2, and stops between passes when asked to.
TEST_F(AlarmSaveTest, SaveBacklogIsWorkedOffInOneRunOfTheThread) {
  settings_.historySave = kHistorySaveOff;  // every row counts as stored, no database call
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop asked" : "running");
    {
      AlarmQueueLock lock(queue_);
      lock.Records().clear();
    }
    for (std::size_t i = 0; i < kAlarmQueueCapacity; ++i) Add(0x001D, kAutomationStateMade);
    queue_.SetUnsavedCount(static_cast<int>(kAlarmQueueCapacity));
    ASSERT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSaveBacklog);
    int asked = 0;
    RunAlarmSave(queue_, [&] { return settings_; }, [&](int) {
      ++asked;
      return !stop;
    });
    if (stop) {
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(queue_.Count(), kAlarmQueueCapacity - kAlarmHistoryBatchSize);
    } else {
      EXPECT_LT(queue_.UnsavedCount(), kAlarmQueueBacklog);
      EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelNormal);
      EXPECT_LE(queue_.Count(), static_cast<std::size_t>(kAlarmQueueBacklog));
    }
  }
}

// A run goes on while alarms are finished, so a stream of alarms is stored
// and removed as it comes, not a batch a period: a whole batch is followed
// at once, a smaller one after the pause, and passes that find nothing
// finished go on for a while (the automation may be between two alarms)
// before the run ends.
TEST_F(AlarmSaveTest, FinishedRecordsAreSavedInOneRun) {
  settings_.historySave = kHistorySaveOff;  // every row counts as stored, no database call
  struct Case {
    const char* what;
    std::size_t finished;
    std::size_t done;     // saved and delivered: removed
    std::size_t waiting;  // not delivered yet: they stay
    std::vector<int> pauses;  // before each further pass
    std::size_t left;
  };
  const std::vector<int> idle(kAlarmSaveIdlePasses - 1, kAlarmSavePauseMs);
  auto then = [](std::vector<int> first, const std::vector<int>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  const Case cases[] = {
      {"a few finished alarms", 10, 0, 0, then({kAlarmSavePauseMs}, idle), 0},
      {"more than two batches", 2 * kAlarmHistoryBatchSize + 500, 0, 1,
       then({0, 0, kAlarmSavePauseMs}, idle), 1},
      {"a batch of unfinished records", kAlarmHistoryBatchSize + 10, 0, kAlarmHistoryBatchSize,
       then({0, kAlarmSavePauseMs}, idle), kAlarmHistoryBatchSize},
      {"a pass that only removes", 0, kAlarmHistoryBatchSize, kAlarmHistoryBatchSize,
       then({kAlarmSavePauseMs}, idle), kAlarmHistoryBatchSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      AlarmQueueLock lock(queue_);
      lock.Records().clear();
    }
    for (std::size_t i = 0; i < c.finished; ++i) Add(0x001D, kAutomationStateMade);
    for (std::size_t i = 0; i < c.done; ++i) Add(0x009D, kAutomationStateMade);
    for (std::size_t i = 0; i < c.waiting; ++i) Add(0x0001, kAutomationStateMade);
    queue_.SetUnsavedCount(static_cast<int>(c.finished));
    ASSERT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelNormal);
    std::vector<int> pauses;
    RunAlarmSave(queue_, [&] { return settings_; }, [&](int pauseMs) {
      pauses.push_back(pauseMs);
      return true;
    });
    EXPECT_EQ(pauses, c.pauses);
    EXPECT_EQ(queue_.Count(), c.left);
  }
}

// Records the automation finishes while a run pauses are stored by that
// run: a stream is not left to wait for the next periodic start.
TEST_F(AlarmSaveTest, RecordsFinishedDuringARunAreSavedByIt) {
  settings_.historySave = kHistorySaveOff;
  for (std::size_t i = 0; i < kAlarmHistoryBatchSize; ++i) Add(0x0001, kAutomationStateMade);
  int pauses = 0;
  RunAlarmSave(queue_, [&] { return settings_; }, [&](int) {
    // The automation finishes ten more records between two passes, for a
    // few passes: then it stops, and the run ends once it finds nothing.
    if (++pauses <= 5) {
      {
        AlarmQueueLock lock(queue_);
        std::size_t finished = 0;
        for (AlarmRecPtr& rec : lock.Records()) {
          if (rec->flags == 0x0001 && finished++ < 10) rec->flags = 0x001D;
        }
      }
      for (int i = 0; i < 10; ++i) Add(0x0001, kAutomationStateMade);
    }
    return true;
  });
  EXPECT_EQ(pauses, 5 + kAlarmSaveIdlePasses);
  EXPECT_EQ(queue_.Count(), kAlarmHistoryBatchSize);  // the 50 finished ones went
  AlarmQueueLock lock(queue_);
  for (const AlarmRecPtr& rec : lock.Records()) EXPECT_EQ(rec->flags, 0x0001);
}

// A run may last as long as a stream: each pass takes the settings as they
// are then, so a database found down ends the run before its next pass.
TEST_F(AlarmSaveTest, EachPassOfARunReadsTheSettingsThen) {
  settings_.historySave = kHistorySaveOff;
  for (std::size_t i = 0; i < 3 * kAlarmHistoryBatchSize; ++i) Add(0x001D, kAutomationStateMade);
  int reads = 0;
  RunAlarmSave(
      queue_,
      [&] {
        AlarmSaveSettings now = settings_;
        now.databaseUp = ++reads == 1;
        return now;
      },
      [](int) { return true; });
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(queue_.Count(), 2 * kAlarmHistoryBatchSize);
}

// A backlog whose batch the database refuses ends the run after one pass:
// the periodic start tries again, instead of the thread calling the
// database over and over while the queue stays at level 2.
TEST_F(AlarmSaveTest, SaveBacklogTheDatabaseRefusesEndsTheRun) {
  // History is kept (the default), and with no database here the batch call fails.
  for (std::size_t i = 0; i < kAlarmQueueCapacity; ++i) Add(0x001D, kAutomationStateMade);
  queue_.SetUnsavedCount(static_cast<int>(kAlarmQueueCapacity));
  ASSERT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSaveBacklog);
  RunAlarmSave(queue_, [&] { return settings_; }, [](int) { return true; });
  EXPECT_EQ(traceLines_.Count("SaveAlarmInfoArray Fail"), 1);
  EXPECT_EQ(queue_.Count(), kAlarmQueueCapacity);
  EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSaveBacklog);
}

// A shared-alarm row owed the automation's ACK whose update fails (no
// database here): its record is left as it is, neither completed by the
// device time-out, saved nor removed, while the rest of the pass goes on;
// and the run ends after that pass, for a later run to try the row again,
// rather than calling the database over and over.
TEST_F(AlarmSaveTest, RowOwedItsAckKeepsItsRecordAndAFailedUpdateEndsTheRun) {
  settings_.historySave = kHistorySaveOff;
  settings_.directMode = 1;
  Add(0x001D, kAutomationStateMade);  // finished: removed, as the one after it
  Add(0, kAutomationStateMade);
  {
    AlarmQueueLock lock(queue_);
    AlarmRec& rec = *lock.Records().back();
    rec.flags = kFlagsDelayedAlarm | kAlarmDue | kAlarmDelivered | kAlarmAcknowledged;
    rec.messageType = kRecTypeDelayed;
    rec.dueTime = 0;  // long past its device time-out
    rec.sharedId = DbId(17);
    rec.sharedRowOwed = kSharedRowOwesState;
  }
  Add(0x001D, kAutomationStateMade);
  int passes = 0;
  RunAlarmSave(
      queue_,
      [&] {
        ++passes;
        return settings_;
      },
      [](int) { return true; });
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(traceLines_.Count("CenSta: HandleAlarmSave shared alarm 17 not updated, tried again later"), 1);
  AlarmQueueLock lock(queue_);
  ASSERT_EQ(lock.Records().size(), 1u);
  const AlarmRec& left = *lock.Records().front();
  EXPECT_EQ(left.sharedId, DbId(17));
  EXPECT_EQ(left.flags, kFlagsDelayedAlarm | kAlarmDue | kAlarmDelivered | kAlarmAcknowledged);
  EXPECT_EQ(left.sharedRowOwed, kSharedRowOwesState);
}

// The alarm memory holds the latest records that may be saved, in arrival
// order, at most the capacity.
TEST_F(AlarmSaveTest, AlarmMemoryListsTheLatestCompleteAlarmsInArrivalOrder) {
  const std::uint16_t flags[] = {0x0019, 0x0011, 0x009D, 0x0019, 0x0018, 0x001D};
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = flags[i];
    std::snprintf(rec->displayText, sizeof rec->displayText, "alarm %zu", i);
    std::snprintf(rec->automationText, sizeof rec->automationText, "01 1234 E130 %d", static_cast<int>(i));
    queue_.AddShared(std::move(rec));
  }
  auto lines = [](const std::vector<LatestMessageRec>& list) {
    std::vector<std::string> texts;
    for (const LatestMessageRec& entry : list) texts.push_back(std::string(entry.line) + "|" + entry.second);
    return texts;
  };
  const struct {
    std::size_t capacity;
    std::vector<std::string> lines;
  } rows[] = {
      {3, {"alarm 2|01 1234 E130 2", "alarm 3|01 1234 E130 3", "alarm 5|01 1234 E130 5"}},
      {1000, {"alarm 0|01 1234 E130 0", "alarm 2|01 1234 E130 2", "alarm 3|01 1234 E130 3",
              "alarm 5|01 1234 E130 5"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.capacity);
    std::vector<LatestMessageRec> list;
    EXPECT_TRUE(GetAlarmMemoryList(queue_, list, row.capacity));
    EXPECT_EQ(lines(list), row.lines);
  }
  EXPECT_EQ(queue_.Count(), std::size(flags));

  std::vector<LatestMessageRec> list;
  EXPECT_FALSE(GetAlarmMemoryList(queue_, list, 0));
  EXPECT_TRUE(list.empty());
}

TEST_F(AlarmSaveTest, AlarmMemoryTextsAreCutToTheirFields) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = 0x0019;
  std::memset(rec->displayText, 'x', sizeof rec->displayText);
  std::memset(rec->automationText, 'a', sizeof rec->automationText);
  queue_.AddShared(std::move(rec));
  std::vector<LatestMessageRec> list;
  ASSERT_TRUE(GetAlarmMemoryList(queue_, list, 10));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(std::string(list[0].line), std::string(59, 'x'));
  EXPECT_EQ(std::string(list[0].second), std::string(30, 'a'));

  std::vector<LatestMessageRec> none;
  AlarmQueue empty(clock_);
  EXPECT_FALSE(GetAlarmMemoryList(empty, none, 10));
}

}  // namespace
