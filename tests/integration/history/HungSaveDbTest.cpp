// A history save that hangs under a running station (the history held
// locked by another connection, as a database waiting for a standby that
// is gone holds every write): the station goes on, and the save is named
// in the trace and the service's journal.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "platform/Sinks.h"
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

// Not named while it has waited a tester period (5 s) or less; named once,
// with the alarms and the database it waits for, however many ticks
// follow; its end named with how long it took, once it has stored them.
TEST(HungSaveDbTest, ASaveThatWaitsLongerThanATesterPeriodIsNamedOnceAndSoIsItsEnd) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  dbtest::UseCluster(login);
  const std::string mac = dbtest::NextIdentity(login).macText;
  dbtest::QuietStationSetting setting(home);
  clsTrace trace;
  testsupport::TraceLines traceLines;
  trace.SetWindow(true, &traceLines);
  platform::CaptureSink journal;
  platform::SetServiceTextSink(&journal);

  platform::ManualClock clock(std::chrono::system_clock::now());
  CentralStationTiming timing;
  timing.tickPeriodMs = 0;  // a tick only when the test gives one
  auto station = CentralStation::Make(timing, clock);
  const auto tick = [&] {
    const std::uint64_t before = station->GetTickCount();
    station->TickTimerCallback();
    return WaitUntil([&] { return station->GetTickCount() > before; });
  };
  for (int n = 0; n < 3; ++n) station->Queue().AddShared(historytest::HistoryRecord(n, kDone, mac));

  dbtest::OpenTransaction hold(login, "SELECT test_hold_alarm_history(0)");
  ASSERT_TRUE(hold.Ran());
  station->Saving().Start();
  ASSERT_TRUE(WaitUntil([&] {
    const auto rows = dbtest::QueryRows(login, "SELECT test_alarm_history_waited()");
    return !rows.empty() && rows[0][0] == "1";
  })) << "the save waits for the database";

  clock.Advance(std::chrono::seconds(5));
  ASSERT_TRUE(tick());
  const std::string waiting = "CenSta: History save of 3 alarms has waited";
  EXPECT_EQ(Count(journal.ServiceTexts(), waiting), 0) << "not longer than a tester period yet";

  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(tick());
  ASSERT_TRUE(tick());
  const std::string named = waiting + " 6 s for the database \"" + login.dsn + "\" to store them";
  EXPECT_EQ(Count(journal.ServiceTexts(), named), 1) << testing::PrintToString(journal.ServiceTexts());
  EXPECT_EQ(traceLines.Count(waiting), 1);

  clock.Advance(std::chrono::seconds(2));
  hold.End();
  const std::string ended = "CenSta: History save of 3 alarms ended after 8 s: stored";
  ASSERT_TRUE(WaitUntil([&] { return Count(journal.ServiceTexts(), ended) == 1; }))
      << testing::PrintToString(journal.ServiceTexts());
  EXPECT_EQ(traceLines.Count("ended after 8 s: stored"), 1);
  EXPECT_EQ(dbtest::QueryRows(login, "SELECT * FROM test_alarm_history('" + mac + "')").size(), 3u);

  station.reset();
  platform::SetServiceTextSink(nullptr);
  trace.SetWindow(false, nullptr);
  PData::DeleteQueryMaker();
}

}  // namespace
