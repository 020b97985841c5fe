#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTableView>

#include "CentralStation/Receiver/EngineSettings.h"
#include "data/HistoryCalls.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "tests/console/widgets/FakeConsole.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/WaitUntil.h"

// A monitor-mode console reading its alarm history from the test database
// while the service stores alarms, more than the grid shows at once.
namespace {

class MonitorHistoryDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    identity_ = dbtest::NextIdentity(login_);
    EnterpriseMode = 1;  // the lists of this test's own city and CS
  }
  void TearDown() override { PData::DeleteQueryMaker(); }

  // Stores alarm `n` of this test's city, one minute after alarm n - 1, as
  // the service's alarm save does.
  void Store(int n) {
    AlarmHistoryRow row;
    std::snprintf(row.account, sizeof row.account, "%04X", identity_.account);
    std::snprintf(row.automationText, sizeof row.automationText, "E130 01 %03d", n);
    row.rxLine = 1;
    std::snprintf(row.source, sizeof row.source, "P");
    row.time = SystemTime{2026, 12, 0, 15, static_cast<std::uint16_t>(10 + n / 60),
                          static_cast<std::uint16_t>(n % 60), 0, 0};
    row.csid = row.city = identity_.city;
    std::snprintf(row.description, sizeof row.description, "Burglary %d", n);
    std::snprintf(row.macText, sizeof row.macText, "%s", identity_.macText);
    std::snprintf(row.extraText, sizeof row.extraText, "history alarm %03d", n);
    row.type = 1;
    std::vector<SQLUSMALLINT> statuses(1);
    SQLULEN processed = 0;
    QueryMaker qm;
    ASSERT_EQ(qm.History().SaveAlarmRecsArray({&row, 1}, processed, statuses), HistorySave::kStored);
  }

  // One history refresh of the window, through its thread and notification.
  void Refresh(MainWindow& window) {
    ASSERT_TRUE(window.History().StartGetAlarmHistory());
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      QCoreApplication::sendPostedEvents();
      return !window.History().HistoryBusy();
    }));
  }

  // Whether the grid shows the line `text` in its visible rows.
  static bool Shown(QTableView* grid, const QString& text) {
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
      const QModelIndex cell = grid->model()->index(row, 0);
      if (cell.data().toString() != text) continue;
      return grid->viewport()->rect().intersects(grid->visualRect(cell));
    }
    return false;
  }

  testsupport::EngineGlobalsGuard globals_;
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  dbtest::TestIdentity identity_;
};

TEST_F(MonitorHistoryDbTest, TheNewestAlarmStaysInViewBeyondTheFirstPage) {
  for (int n = 0; n < 40; ++n) Store(n);
  ConsoleFixture f(false, [](std::uint16_t city, std::uint16_t csid, std::stop_token) {
    return PData::GetLatestMessages(city, csid, false, false);
  });
  f.engine.monitor = true;
  f.engine.city = f.engine.csid = identity_.city;
  f.window->FormCreate(nullptr);  // again, for the primary city and CS
  f.window->MainTimer().stop();
  f.window->resize(1024, 720);
  f.window->show();

  QTableView* grid = f.window->History().AlarmMemoryGrid();
  Refresh(*f.window);
  ASSERT_EQ(grid->model()->rowCount(), 40);
  ASSERT_FALSE(Shown(grid, QStringLiteral("history alarm 000"))) << "the grid shows fewer rows than stored";
  EXPECT_TRUE(Shown(grid, QStringLiteral("history alarm 039")));
  EXPECT_EQ(grid->model()->index(39, 0).data().toString(), QStringLiteral("history alarm 039"));

  // Alarms stored after the first read show on the next.
  Store(40);
  Store(41);
  Refresh(*f.window);
  ASSERT_EQ(grid->model()->rowCount(), 42);
  EXPECT_TRUE(Shown(grid, QStringLiteral("history alarm 041")));
  EXPECT_TRUE(Shown(grid, QStringLiteral("history alarm 040")));
}

}  // namespace
