#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Dispatcher/AlarmSave.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"
#include "tests/integration/history/HistoryRecord.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/WaitUntil.h"

// The alarm-save pass over a queue with a set clock, storing into the test
// cluster.
namespace {

constexpr std::uint16_t kDone = 0x001D;       // local, delivered, acknowledged, complete
constexpr std::uint16_t kSaveable = 0x0019;   // local, acknowledged, complete
constexpr int kAutomationTextColumn = 4;      // of test_alarm_history
constexpr int kDescriptionColumn = 8;
constexpr int kErrorAutomationTextColumn = 7; // of test_alarm_history_errors

class AlarmSaveDbTest : public ::testing::Test, protected alarmtest::QueueFixture {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    mac_ = dbtest::NextIdentity(login_).macText;  // a MAC of this test's own
    settings_.databaseUp = true;
  }

  // Appends record n (HistoryRecord) with `flags`, then `edit`.
  void Add(int n, std::uint16_t flags, const std::function<void(AlarmRec&)>& edit = {}) {
    AlarmRecPtr rec = historytest::HistoryRecord(n, flags, mac_);
    if (edit) edit(*rec);
    queue_.AddShared(std::move(rec));
  }
  static std::string Text(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "A%06d", n);
    return text;
  }
  static std::vector<std::string> Texts(std::initializer_list<int> numbers) {
    std::vector<std::string> texts;
    for (int n : numbers) texts.push_back(Text(n));
    return texts;
  }

  // The automation texts of the queued records, oldest first, and whether
  // each has the saved bit.
  std::vector<std::string> Queued() {
    std::vector<std::string> texts;
    AlarmQueueLock lock(queue_);
    for (const AlarmRecPtr& rec : lock.Records()) {
      texts.push_back(std::string(rec->automationText + 8) + (rec->flags & kAlarmSaved ? " saved" : ""));
    }
    return texts;
  }
  std::vector<std::vector<std::string>> History() const {
    return dbtest::QueryRows(login_, "SELECT * FROM test_alarm_history('" + mac_ + "')");
  }
  std::vector<std::string> Stored() const { return Column(History(), kAutomationTextColumn); }
  std::vector<std::string> Failed() const {
    return Column(dbtest::QueryRows(login_, "SELECT * FROM test_alarm_history_errors('" +
                                                mac_ + "')"),
                  kErrorAutomationTextColumn);
  }
  static std::vector<std::string> Column(const std::vector<std::vector<std::string>>& rows, int column) {
    std::vector<std::string> texts;
    for (const auto& row : rows) texts.push_back(row[column]);
    return texts;
  }
  std::int64_t Now() const { return std::chrono::system_clock::to_time_t(clock_.Now()); }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  std::string mac_;
  AlarmSaveSettings settings_;
};

TEST_F(AlarmSaveDbTest, BatchIsStoredExactlyOnce) {
  for (int n = 0; n < 3; ++n) Add(n, kDone);
  Add(3, kSaveable);                // not delivered: stored, kept
  Add(4, kFlagsCommunicatorAlarm);  // not acknowledged: neither

  EXPECT_TRUE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Stored(), Texts({0, 1, 2, 3}));
  EXPECT_EQ(Queued(), (std::vector<std::string>{Text(3) + " saved", Text(4)}));
  EXPECT_EQ(traceLines_.Count("CenSta: SaveAlarmInfoArray OK"), 1);
  EXPECT_EQ(traceLines_.Count("CenSta: HandleAlarmSave freed 3 alarms"), 1);

  EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
  {
    AlarmQueueLock lock(queue_);
    lock.Records()[0]->flags |= kAlarmDelivered;
  }
  EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Stored(), Texts({0, 1, 2, 3}));
  EXPECT_EQ(Queued(), (std::vector<std::string>{Text(4)}));
}

// The pass makes its database call without the queue lock: while the
// history is held by someone else and the pass waits for it, new records
// are queued; once the history is free, the pass stores and removes what it
// collected, and the new record stays.
TEST_F(AlarmSaveDbTest, NewRecordsAreQueuedWhileThePassWaitsForTheDatabase) {
  for (int n = 0; n < 3; ++n) Add(n, kDone);
  std::thread holder([&] { dbtest::RunSql(login_, "SELECT test_hold_alarm_history(3)"); });
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const auto rows = dbtest::QueryRows(login_, "SELECT test_alarm_history_held()");
    return !rows.empty() && rows[0][0] == "1";
  }));
  std::atomic<bool> passDone{false};
  std::thread pass([&] {
    HandleAlarmSave(queue_, settings_);
    passDone.store(true);
  });
  // The pass has collected its three records and gone to the database.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue_.UnsavedCount() == 3; }));
  AlarmRecPtr rec = MakeAlarmRec();
  std::snprintf(rec->automationText, sizeof rec->automationText, "01 1234 A%06d", 9);
  EXPECT_EQ(queue_.AddShared(std::move(rec)), kAlarmQueued);
  EXPECT_FALSE(passDone.load());
  holder.join();
  pass.join();
  EXPECT_EQ(Stored(), Texts({0, 1, 2}));
  EXPECT_EQ(Queued(), Texts({9}));
}

TEST_F(AlarmSaveDbTest, BadRowsDoNotHoldBackTheOthers) {
  for (int n = 0; n < 5; ++n) Add(n, kDone);
  {
    AlarmQueueLock lock(queue_);
    lock.Records()[1]->connectionKind = 7;  // the history's check refuses it
    lock.Records()[3]->localTime[1] = 13;   // the server refuses the call
  }
  EXPECT_TRUE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Stored(), Texts({0, 2, 4}));
  EXPECT_EQ(Failed(), Texts({1}));
  EXPECT_EQ(Queued(), Texts({3}));
  EXPECT_EQ(traceLines_.Count("CenSta: SaveAlarmInfoArray Fail"), 1);

  // The refused record is tried again; nothing is stored twice.
  EXPECT_TRUE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Stored(), Texts({0, 2, 4}));
  EXPECT_EQ(Failed(), Texts({1}));
  EXPECT_EQ(Queued(), Texts({3}));
}

TEST_F(AlarmSaveDbTest, CompleteRecordsAreSavedInPassesOfAThousand) {
  for (int n = 0; n < 2500; ++n) Add(n, kDone);
  settings_.showMetric = true;
  const struct {
    std::size_t stored, queued;
    int unsaved;
  } passes[] = {{1000, 1500, 1500}, {2000, 500, 500}, {2500, 0, 0}};
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.stored);
    EXPECT_TRUE(HandleAlarmSave(queue_, settings_));
    EXPECT_EQ(History().size(), pass.stored);
    EXPECT_EQ(queue_.Count(), pass.queued);
    EXPECT_EQ(queue_.UnsavedCount(), pass.unsaved);
  }
  EXPECT_EQ(queue_.Metrics().saved.load(), 2500u);
  const std::vector<std::string> stored = Stored();
  ASSERT_EQ(stored.size(), 2500u);
  for (int n = 0; n < 2500; ++n) ASSERT_EQ(stored[n], Text(n));
  EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
}

TEST_F(AlarmSaveDbTest, WithoutHistoryRecordsAreMarkedSavedAndRemovedUnstored) {
  settings_.historySave = kHistorySaveOff;
  for (int n = 0; n < 3; ++n) Add(n, kDone);
  Add(3, kSaveable);
  EXPECT_TRUE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Queued(), (std::vector<std::string>{Text(3) + " saved"}));
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(traceLines_.Count("SaveAlarmInfoArray"), 0);
  EXPECT_EQ(traceLines_.Count("SaveAlarmRecsArray"), 0);
}

// An alarm from the network service that was never acknowledged back to it
// (local bit clear) stays, whatever else is done with it.
TEST_F(AlarmSaveDbTest, ServiceAlarmOwedItsAcknowledgementIsNeitherSavedNorRemoved) {
  for (int historySave : {1, kHistorySaveOff}) {
    SCOPED_TRACE(historySave);
    settings_.historySave = historySave;
    Add(historySave, 0x001C, [](AlarmRec& rec) { SetBodyWord(rec, kBodyTypeOffset, kBodyServiceAlarm); });
    EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
  }
  EXPECT_EQ(Queued(), Texts({1, kHistorySaveOff}));
  EXPECT_TRUE(Stored().empty());
}

TEST_F(AlarmSaveDbTest, DirectModeGivesUpUnconfirmedDelayedAlarms) {
  const std::int64_t now = Now();
  auto delayed = [now](std::uint16_t flags, const char* description) {
    return [now, flags, description](AlarmRec& rec) {
      rec.messageType = kRecTypeDelayed;
      rec.flags = flags;
      rec.delay = 30;
      rec.dueTime = now - kDeviceTimeoutSeconds;
      std::snprintf(rec.description, sizeof rec.description, "%s", description);
    };
  };
  // Delivered to the automation, the device's confirmation missing.
  Add(0, 0, delayed(0x010D, "Burglary Zone 1"));
  Add(1, 0, delayed(0x010D, "Fire Zone 12 of the north wing, second floor"));
  // Never delivered: goes without history.
  Add(2, 0, delayed(0x0100, ""));

  settings_.directMode = 1;
  EXPECT_FALSE(HandleAlarmSave(queue_, settings_));  // exactly 600 s: not yet
  clock_.Advance(std::chrono::seconds(1));
  settings_.directMode = 0;
  EXPECT_FALSE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Queued(), Texts({0, 1, 2}));

  settings_.directMode = 1;
  EXPECT_TRUE(HandleAlarmSave(queue_, settings_));
  EXPECT_EQ(Stored(), Texts({0, 1}));
  EXPECT_EQ(Column(History(), kDescriptionColumn),
            (std::vector<std::string>{"Burglary Zone 1(Device Timeout)",
                                      "Fire Zone 12 of the north wing, second floor(Devi"}));
  EXPECT_TRUE(Queued().empty());
}

}  // namespace
