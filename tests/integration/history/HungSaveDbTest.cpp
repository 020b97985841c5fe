// A history save that hangs under a running station (the history held
// locked by another connection, as a database waiting for a standby that
// is gone holds every write): the station goes on, the save is named in
// the trace and the service's journal, and a Stop that waits for it holds
// up no producer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "platform/Sinks.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"
#include "tests/integration/history/HistoryRecord.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/integration/support/QuietStationSetting.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

constexpr std::uint16_t kDone = 0x001D;  // local, delivered, acknowledged, complete

int Count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

// A station on set clocks with ticks only when the test gives one, three
// finished records queued, and the history held locked until the test
// lets it go.
class HungSaveDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    mac_ = dbtest::NextIdentity(login_).macText;
    trace_.SetWindow(true, &traceLines_);
    platform::SetServiceTextSink(&journal_);
    timing_.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing_, clock_, steadyClock_);
    for (int n = 0; n < 3; ++n) {
      station_->Queue().AddShared(historytest::HistoryRecord(n, kDone, mac_));
    }
    hold_ = std::make_unique<dbtest::OpenTransaction>(login_, "SELECT test_hold_alarm_history(0)");
    ASSERT_TRUE(hold_->Ran());
  }
  void TearDown() override {
    hold_.reset();  // first: a Stop would wait for a held save on the set steady clock
    station_.reset();
    platform::SetServiceTextSink(nullptr);
    trace_.SetWindow(false, nullptr);
    PData::DeleteQueryMaker();
  }

  // Starts a save and returns once it waits for the history.
  bool StartHeldSave() {
    station_->Saving().Start();
    return WaitUntil([&] {
      const auto rows = dbtest::QueryRows(login_, "SELECT test_alarm_history_waited()");
      return !rows.empty() && rows[0][0] == "1";
    });
  }
  bool Tick() {
    const std::uint64_t before = station_->GetTickCount();
    station_->TickTimerCallback();
    return WaitUntil([&] { return station_->GetTickCount() > before; });
  }
  std::size_t Stored() const {
    return dbtest::QueryRows(login_, "SELECT * FROM test_alarm_history('" + mac_ + "')").size();
  }

  const dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  dbtest::QuietStationSetting setting_{home_};
  std::string mac_;
  clsTrace trace_;
  testsupport::TraceLines traceLines_;
  platform::CaptureSink journal_;
  platform::ManualClock clock_{std::chrono::system_clock::now()};
  platform::ManualSteadyClock steadyClock_;
  CentralStationTiming timing_;
  platform::SharedOwner<CentralStation> station_;
  std::unique_ptr<dbtest::OpenTransaction> hold_;
};

// Not named while it has waited a tester period (5 s) or less; named once,
// with the alarms and the database it waits for, however many ticks
// follow; its end named with how long it took, once it has stored them.
TEST_F(HungSaveDbTest, ASaveThatWaitsLongerThanATesterPeriodIsNamedOnceAndSoIsItsEnd) {
  ASSERT_TRUE(StartHeldSave()) << "the save waits for the database";

  clock_.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(Tick());
  const std::string waiting = "CenSta: History save of 3 alarms has waited";
  EXPECT_EQ(Count(journal_.ServiceTexts(), waiting), 0) << "not longer than a tester period yet";

  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(Tick());
  ASSERT_TRUE(Tick());
  const std::string named = waiting + " 6 s for the database \"" + login_.dsn + "\" to store them";
  EXPECT_EQ(Count(journal_.ServiceTexts(), named), 1) << testing::PrintToString(journal_.ServiceTexts());
  EXPECT_EQ(traceLines_.Count(waiting), 1);

  clock_.Advance(std::chrono::seconds(2));
  hold_->End();
  const std::string ended = "CenSta: History save of 3 alarms ended after 8 s: stored";
  ASSERT_TRUE(WaitUntil([&] { return Count(journal_.ServiceTexts(), ended) == 1; }))
      << testing::PrintToString(journal_.ServiceTexts());
  EXPECT_EQ(traceLines_.Count("ended after 8 s: stored"), 1);
  EXPECT_EQ(Stored(), 3u);
}

// The queue starts a save at its save backlog on the thread that adds the
// alarm (a communicator's request worker): while Stop waits for a save held
// in the database, that start returns at once, starting nothing. Once the
// join limit has passed (on the station's steady clock) the save is traced
// and given up; it ends on its own when the database lets it go, having
// stored its records.
TEST_F(HungSaveDbTest, AStopWaitingForAHeldSaveHoldsUpNoProducer) {
  ASSERT_TRUE(StartHeldSave()) << "the save waits for the database";
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  const int waitingBefore = steadyClock_.Waiting();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    station_->Saving().Stop();
    stopped.store(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return steadyClock_.Waiting() > waitingBefore; }))
      << "Stop waits for the save";

  std::atomic<bool> started{false};
  std::thread producer([&] {
    station_->Saving().Start();
    started.store(true);
  });
  EXPECT_TRUE(WaitUntil([&] { return started.load(); })) << "the start waited for Stop";
  EXPECT_FALSE(stopped.load());

  steadyClock_.Advance(std::chrono::milliseconds(timing_.joinLimitMs));
  stopper.join();
  producer.join();
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore + 1);
  EXPECT_EQ(traceLines_.Count("CenSta: the alarm save did not end in 5000 ms"), 1);

  hold_->End();
  EXPECT_TRUE(WaitUntil([&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }))
      << "the given-up save ends";
  EXPECT_EQ(Stored(), 3u);
  EXPECT_EQ(traceLines_.Count("CenSta: SaveAlarmInfoArray OK"), 1) << "no other save ran";
}

}  // namespace
