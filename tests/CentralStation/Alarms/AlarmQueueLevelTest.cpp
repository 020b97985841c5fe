/*
 * Tests how the queue picks its level from its record count and its unsent and unsaved counts, and
 * what each level does: send-only mode, the full and restored traces, dropping the 500 oldest
 * records on overflow, dropping one record on a shared add at 15000, and starting the alarm save.
 * It also covers clearing and freeing the queue, the received metric, and adds made when no queue
 * exists. Reach and Resize set a previous level and then a record count, and the tests set the
 * counters directly so that GetAlarmQueueLevel is evaluated from known inputs. Trace counts are
 * read before and after an evaluation, so only the lines that evaluation writes are counted.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"

namespace {

using alarmtest::LogLines;

class AlarmQueueLevelTest : public ::testing::Test, public alarmtest::QueueFixture {
 protected:
  // Brings the queue to `level` from a fresh start.
  void Reach(int level) {
    // Level 1 comes from 15000 records with 11250 unsent, level 2 from 15000 records with 11250
    // unsaved, and level 3 from more than 16000 records.
    switch (level) {
      case 1: Fill(15000); queue_.SetUnsentCount(11250); break;
      case 2: Fill(15000); queue_.SetUnsavedCount(11250); break;
      case 3: Fill(16001); break;
      default: break;
    }
    // A failed ASSERT in this void helper returns only from Reach, not from the calling test.
    ASSERT_EQ(queue_.GetAlarmQueueLevel(), level);
  }
  void Resize(std::size_t count) {
    {
      AlarmQueueLock lock(queue_);
      // resize keeps the front of the queue, so shrinking removes the newest records.
      if (lock.Records().size() > count) lock.Records().resize(count);
    }
    if (queue_.Count() < count) Fill(count - queue_.Count());
  }
};

struct LevelRow {
  int previous;
  std::size_t count;
  int unsent, unsaved;
  int level;
  bool sendOnly;
  int fullTraces, restoredTraces;  // from the last evaluation only
};

TEST_F(AlarmQueueLevelTest, LevelTable) {
  // Traces are written only on a change: "full" when rising from level 0 and "restored" when
  // falling back to 0. Moving between raised levels writes neither. A raised level also holds on
  // 14999 records while its backlog count remains, as the fifth and seventh rows show.
  const LevelRow rows[] = {
      {0, 0, 11250, 11250, 0, false, 0, 0},       // empty is always normal
      {3, 0, 0, 0, 0, false, 0, 1},
      {0, 15000, 11250, 0, 1, true, 1, 0},        // send backlog
      {0, 14999, 11250, 0, 0, false, 0, 0},       // backlog, not enough queued: unchanged
      {1, 14999, 11250, 0, 1, true, 0, 0},
      {0, 15000, 0, 11250, 2, true, 1, 0},        // save backlog
      {2, 14999, 0, 11250, 2, true, 0, 0},
      {0, 16000, 0, 0, 0, false, 0, 0},
      {0, 16001, 0, 0, 3, true, 1, 0},            // full
      {0, 16001, 11250, 0, 1, true, 1, 0},        // the send backlog wins over full
      {0, 16001, 11249, 11250, 2, true, 1, 0},
      {1, 15000, 0, 0, 0, false, 0, 1},           // restored
      {1, 16001, 0, 0, 3, true, 0, 0},            // between raised levels: still send-only
      {2, 15000, 11250, 0, 1, true, 0, 0},
      {3, 16001, 0, 11250, 2, true, 0, 0},
  };
  for (const LevelRow& row : rows) {
    SCOPED_TRACE(::testing::Message() << "previous " << row.previous << " count " << row.count
                                      << " unsent " << row.unsent << " unsaved " << row.unsaved);
    { AlarmQueueLock lock(queue_); lock.Records().clear(); }
    queue_.SetUnsentCount(0);
    queue_.SetUnsavedCount(0);
    // ResetLevel puts the previous level back at normal, so Reach starts every row from the same
    // state.
    queue_.ResetLevel();
    Reach(row.previous);
    Resize(row.count);
    queue_.SetUnsentCount(row.unsent);
    queue_.SetUnsavedCount(row.unsaved);
    const int full = traceLines_.Count("CenSta: AlarmQueueFull");
    const int restored = traceLines_.Count("CenSta: AlarmQueueRestored");
    EXPECT_EQ(queue_.GetAlarmQueueLevel(), row.level);
    EXPECT_EQ(queue_.SendOnlyMode(), row.sendOnly);
    EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueueFull") - full, row.fullTraces);
    EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueueRestored") - restored, row.restoredTraces);
  }
}

// Every record added counts as waiting to be sent and saved until the
// sending and the save count again, so alarms arriving faster than either
// raise a backlog level (communicators are refused, nothing is lost), never
// the full level that drops the oldest.
TEST_F(AlarmQueueLevelTest, AddsFasterThanTheSendingAndTheSaveRaiseABacklogNotFull) {
  // The loop adds kAlarmQueueOverflow + 1 records because the condition is inclusive, so the count
  // passes the overflow point by one.
  for (std::size_t i = 0; i <= kAlarmQueueOverflow; ++i) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = kFlagsCommunicatorAlarm;
    ASSERT_EQ(AddToAlarmQueue(std::move(rec)), kAlarmQueued);
  }
  EXPECT_EQ(queue_.Count(), kAlarmQueueOverflow + 1);
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueue full!"), 0);
  EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSendBacklog);
  // With nothing unsent the save backlog remains, because the added records still count as
  // unsaved.
  queue_.SetUnsentCount(0);  // the sending found everything sent
  EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSaveBacklog);
}

// The 16001st record drops the 500 oldest; the unacknowledged among them are
// logged, a pending one ends the pending state, and the level is restored
// within the same call.
TEST_F(AlarmQueueLevelTest, OverflowDropsTheOldest500AndLogsEachUnacknowledged) {
  // The scenario runs twice: with LogAlarms off the dropped records go to AlarmExcept, and with it
  // on they go to AlarmsOut.
  for (const bool logAlarms : {false, true}) {
    SCOPED_TRACE(logAlarms ? "LogAlarms" : "no LogAlarms");
    ClearLogs();
    LogAlarms = logAlarms;
    ShowMetric = true;
    queue_.Metrics().lost = 0;
    { AlarmQueueLock lock(queue_); lock.Records().clear(); }
    queue_.ResetLevel();
    Fill(1, kAlarmLocal | kAlarmComplete | kAlarmPending, 0);
    Fill(9, kAlarmLocal | kAlarmComplete | kAlarmAcknowledged, 1);
    // 1 pending, 9 acknowledged and 15990 plain records make 16000, each named "alarm N" by its
    // position. The add below makes 16001, which drops positions 0 to 499: 500 - 9 acknowledged =
    // 491 are lost and logged, and 15501 records remain.
    Fill(15990, kFlagsCommunicatorAlarm, 10);
    // The pending state is set so the test can show that dropping the pending record at position 0
    // ends it.
    queue_.SetPending(true);
    // newAlarm is reset so that finding it set afterwards shows the add signalled it.
    newAlarm_.Reset();
    const int restored = traceLines_.Count("CenSta: AlarmQueueRestored");

    AlarmRecPtr rec = MakeAlarmRec();
    std::snprintf(rec->macText, sizeof rec->macText, "newest");
    ASSERT_EQ(AddToAlarmQueue(std::move(rec)), kAlarmQueued);

    ASSERT_EQ(queue_.Count(), 15501u);
    {
      AlarmQueueLock lock(queue_);
      EXPECT_STREQ(lock.Records().front()->displayText, "alarm 500");
      EXPECT_STREQ(lock.Records().back()->macText, "newest");
    }
    EXPECT_FALSE(queue_.IsPending());
    EXPECT_EQ(queue_.Metrics().lost.load(), 491u);
    EXPECT_TRUE(newAlarm_.IsSet());
    EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelNormal);
    EXPECT_FALSE(queue_.SendOnlyMode());
    EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueueRestored") - restored, 1);

    const auto lines = logAlarms ? LogLines(home_.Home(), "AlarmsOut") : LogLines(home_.Home(), "AlarmExcept");
    ASSERT_EQ(lines.size(), 491u);
    EXPECT_TRUE(LogLines(home_.Home(), logAlarms ? "AlarmExcept" : "AlarmsOut").empty());
    // Dropped from position 499 down to 0; the acknowledged 1..9 are not logged.
    const std::string first = logAlarms ? ", Deleted, alarm 499, 0" : "alarm 499 deleted at ";
    const std::string last = logAlarms ? ", Deleted, alarm 0, 0" : "alarm 0 deleted at ";
    EXPECT_NE(lines.front().find(first), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find(last), std::string::npos) << lines.back();
  }
  // Both runs each write one full trace, one drop summary and one pending-deleted trace, giving
  // two of each.
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueue full!"), 2);
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueue dropped the 500 oldest alarms, 491 of them lost"), 2);
  EXPECT_EQ(traceLines_.Count("CenSta: Pending Alarm deleted!"), 2);
}

TEST_F(AlarmQueueLevelTest, SendBacklogAboveOverflowDropsNothing) {
  Fill(16000);
  // With a send backlog in place, reaching 16001 records keeps the send backlog level, drops
  // nothing and logs nothing.
  queue_.SetUnsentCount(11250);
  EXPECT_EQ(AddToAlarmQueue(MakeAlarmRec()), kAlarmQueued);
  EXPECT_EQ(queue_.Count(), 16001u);
  EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSendBacklog);
  EXPECT_TRUE(queue_.SendOnlyMode());
  EXPECT_TRUE(LogLines(home_.Home(), "AlarmExcept").empty());
}

TEST_F(AlarmQueueLevelTest, SharedAddDropsOneAbove15000) {
  const struct {
    std::size_t before, after;
    std::size_t logged;
  } rows[] = {{14999, 15000, 0}, {15000, 15000, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    ClearLogs();
    { AlarmQueueLock lock(queue_); lock.Records().clear(); }
    Fill(row.before);
    newAlarm_.Reset();
    EXPECT_EQ(AddSharedToAlarmQueue(MakeAlarmRec()), kAlarmQueued);
    EXPECT_EQ(queue_.Count(), row.after);
    EXPECT_TRUE(newAlarm_.IsSet());
    const auto lines = LogLines(home_.Home(), "AlarmExcept");
    ASSERT_EQ(lines.size(), row.logged);
    if (row.logged == 1) {
      EXPECT_EQ(lines[0].rfind("alarm 0 deleted at ", 0), 0u);
    }
  }
}

TEST_F(AlarmQueueLevelTest, SaveBacklogStartsTheAlarmSave) {
  int starts = 0;
  queue_.SetAlarmSaveStarter([&] {
    ++starts;
    // Called without the queue lock held by the producer: another thread may take it.
    std::thread([&] { AlarmQueueLock lock(queue_); }).join();
  });
  EXPECT_EQ(AddToAlarmQueue(MakeAlarmRec()), kAlarmQueued);
  // A single add at the normal level does not start the save.
  EXPECT_EQ(starts, 0);
  Fill(14999);
  // With 15000 records and 11250 unsaved the queue is in save backlog, so each later add, whether
  // plain or shared, starts the save once.
  queue_.SetUnsavedCount(11250);
  EXPECT_EQ(AddToAlarmQueue(MakeAlarmRec()), kAlarmQueued);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(AddSharedToAlarmQueue(MakeAlarmRec()), kAlarmQueued);
  EXPECT_EQ(starts, 2);
}

TEST_F(AlarmQueueLevelTest, ClearEndsPendingAndMarksEveryRecordDone) {
  LogAlarms = true;
  Fill(1, kAlarmLocal | kAlarmComplete | kAlarmPending, 0);
  Fill(1, kAlarmLocal | kAlarmComplete | kAlarmDelivered | kAlarmAcknowledged, 1);
  Fill(1, kAlarmLocal | kAlarmComplete | kAlarmDelivered, 2);
  Fill(1, kAlarmLocal | kAlarmComplete | kAlarmAcknowledged, 3);
  queue_.SetPending(true);
  // After the clear, any record that lacked delivered or acknowledged is logged as Send Failed:
  // alarm 0 (pending), alarm 2 (delivered only) and alarm 3 (acknowledged only), but not alarm 1.
  queue_.SetResendCounter(7);

  ClearAlarmQueue();

  EXPECT_FALSE(queue_.IsPending());
  EXPECT_EQ(queue_.ResendCounter(), 0);
  {
    AlarmQueueLock lock(queue_);
    for (const AlarmRecPtr& rec : lock.Records()) {
      EXPECT_EQ(rec->flags, kAlarmLocal | kAlarmComplete | kAlarmDelivered | kAlarmAcknowledged)
          << rec->displayText;
    }
  }
  const auto lines = LogLines(home_.Home(), "AlarmsOut");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(", Send Failed, alarm 0, 0"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(", Send Failed, alarm 2, 0"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(", Send Failed, alarm 3, 0"), std::string::npos) << lines[2];
}

// Without a journal, freeing the queue loses what the automation has not
// acknowledged and the shared-alarm table does not hold: each is logged.
TEST_F(AlarmQueueLevelTest, FreeEmptiesTheQueueLogsWhatIsLostAndRefusesLaterAdds) {
  // LogAlarms is off so the lost record goes to AlarmExcept.
  LogAlarms = false;
  Fill(2);
  Fill(1, kAlarmLocal | kAlarmComplete | kAlarmAcknowledged | kAlarmDelivered, 2);
  {
    AlarmQueueLock lock(queue_);
    // alarm 1 is given a shared id and alarm 2 is already acknowledged, so alarm 0 is the only
    // record freeing can lose.
    lock.Records()[1]->sharedId = DbId(4);
  }
  EXPECT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelNormal);
  FreeAlarmQueue();
  EXPECT_EQ(queue_.Count(), 0u);
  const auto lines = LogLines(home_.Home(), "AlarmExcept");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("alarm 0 deleted at ", 0), 0u) << lines[0];
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmQueue freed with 1 alarms lost"), 1);
  // Once the queue is freed, both add paths refuse with kAlarmNoQueue and the count stays 0.
  EXPECT_EQ(AddToAlarmQueue(MakeAlarmRec()), kAlarmNoQueue);
  EXPECT_EQ(AddSharedToAlarmQueue(MakeAlarmRec()), kAlarmNoQueue);
  EXPECT_EQ(queue_.Count(), 0u);
}

TEST_F(AlarmQueueLevelTest, ReceivedCountedOnlyWithShowMetric) {
  ShowMetric = false;
  // With ShowMetric off this add is not counted; the two adds below, one plain and one shared,
  // both count.
  AddToAlarmQueue(MakeAlarmRec());
  EXPECT_EQ(queue_.Metrics().received.load(), 0u);
  ShowMetric = true;
  AddToAlarmQueue(MakeAlarmRec());
  AddSharedToAlarmQueue(MakeAlarmRec());
  EXPECT_EQ(queue_.Metrics().received.load(), 2u);
}

TEST(AlarmQueueNoQueue, ProducersWithoutAQueueReportIt) {
  // This test uses no fixture, so no global queue exists and every producer reports kAlarmNoQueue.
  ASSERT_EQ(gpAlarmQueue, nullptr);
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 1, 2, 3};
  EXPECT_EQ(GenEventAlarm(kEventDispatcherStart, 1, 2, 3, mac, kFlagsCommunicatorAlarm, 0, 0), kAlarmNoQueue);
  EXPECT_EQ(AddToAlarmQueue(MakeAlarmRec()), kAlarmNoQueue);
  EXPECT_EQ(AddSharedToAlarmQueue(MakeAlarmRec()), kAlarmNoQueue);
}

}  // namespace
