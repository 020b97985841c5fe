#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/WaitUntil.h"

namespace {

// The three stored alarms of city and CSID 3087 in db/test/test_data.sql,
// and one of another city.
constexpr std::uint16_t kCity = 3087;

class LatestMessagesCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

TEST_F(LatestMessagesCallsTest, LinesOfOneCityComeInArrivalOrderNewestLast) {
  QueryMaker qm;
  const std::string made = "C 09:26:53 03/14/2026  03 12AB 01 12AB E130 01 001 and more ";
  for (bool supervisor : {false, true}) {
    SCOPED_TRACE(supervisor ? "supervisor" : "receiver");
    std::vector<LatestMessageRec> list;
    ASSERT_TRUE(qm.GetLatestMessages(&list, kCity, kCity, false, supervisor));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::string(list[0].line), made.substr(0, 59)) << "cut to 59 characters";
    EXPECT_STREQ(list[0].second, "Burglary Zone 1");
    EXPECT_STREQ(list[1].line, "Display line of the alarm");
    EXPECT_STREQ(list[1].second, "Perimeter");
    EXPECT_STREQ(list[2].line, "S 09:28:00 03/14/2026  05 12AD 01 12AD E132") << "blank display line";
    EXPECT_STREQ(list[2].second, "Blank display");
  }
}

TEST_F(LatestMessagesCallsTest, EveryAlarmWithoutCityOrInDirectModeAndNoListReadsNothing) {
  QueryMaker qm;
  const struct {
    std::uint16_t city, csid;
    bool direct;
  } cases[] = {{5, 0, false}, {0, kCity, false}, {kCity, kCity, true}};
  for (const auto& c : cases) {
    std::vector<LatestMessageRec> list;
    ASSERT_TRUE(qm.GetLatestMessages(&list, c.city, c.csid, c.direct, false));
    EXPECT_GE(list.size(), 4u) << "every stored alarm, not one city's";
    EXPECT_LE(list.size(), 1000u);
  }
  EXPECT_TRUE(qm.GetLatestMessages(nullptr, kCity, kCity, false, false));
}

// A read stuck behind a lock in the database ends as soon as a stop is
// asked for (its call is cancelled), long before the lock goes.
TEST_F(LatestMessagesCallsTest, AStopCancelsAReadStuckInTheDatabase) {
  auto query = [this](const char* sql) {
    const auto rows = dbtest::QueryRows(login_, sql);
    return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] == "t";
  };
  std::thread holder([this] { dbtest::RunSql(login_, "SELECT test_hold_alarm_history_reads(120)"); });
  if (!testsupport::WaitUntil([&] { return query("SELECT test_alarm_history_reads_held()"); })) {
    dbtest::RunSql(login_, "SELECT test_release_alarm_history_reads()");
    holder.join();
    FAIL() << "the alarm history was never held";
  }
  std::stop_source stop;
  std::atomic<bool> returned{false};
  bool result = true;
  QueryMaker qm;
  std::thread reader([&] {
    std::vector<LatestMessageRec> list;
    result = qm.GetLatestMessages(&list, kCity, kCity, false, false, stop.get_token());
    returned = true;
  });
  const bool waits = testsupport::WaitUntil([&] { return query("SELECT test_alarm_history_read_waits()"); });
  stop.request_stop();
  EXPECT_TRUE(waits) << "the read never waited behind the lock";
  EXPECT_TRUE(testsupport::WaitUntil([&] { return returned.load(); })) << "the stop did not cancel the read";
  dbtest::RunSql(login_, "SELECT test_release_alarm_history_reads()");
  reader.join();
  holder.join();
  EXPECT_FALSE(result);
}

}  // namespace
