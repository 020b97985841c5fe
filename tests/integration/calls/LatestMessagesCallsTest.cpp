#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "data/LatestMessageCalls.h"
#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// The three stored alarms of city and CSID 3087 in db/test/test_data.sql,
// and one of another city.
constexpr std::uint16_t kCity = 3087;

class LatestMessagesCallsTest : public ::testing::Test {
 protected:
  // The display line test_add_alarms gives alarm n.
  static std::string Label(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "N%04d", n);
    return text;
  }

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
    ASSERT_TRUE(qm.LatestMessages().GetLatestMessages(&list, kCity, kCity, false, supervisor));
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
    ASSERT_TRUE(qm.LatestMessages().GetLatestMessages(&list, c.city, c.csid, c.direct, false));
    EXPECT_GE(list.size(), 4u) << "every stored alarm, not one city's";
    EXPECT_LE(list.size(), 1000u);
  }
  EXPECT_TRUE(qm.LatestMessages().GetLatestMessages(nullptr, kCity, kCity, false, false));
}

// Newest by alarm time, an alarm without one the oldest, then by the order
// stored; the newest 1000, shown oldest first. The alarms are a city's of
// this test's own (test_add_alarms: alarm n shows the line "Nnnnn").
TEST_F(LatestMessagesCallsTest, NewestThousandByTimeThenStoredOrderShownOldestFirst) {
  // Alarms 1..1000 at 500 times, two at each and stored apart; then two
  // without time and one older than all, which are left out.
  const std::uint16_t city = dbtest::NextIdentity(login_).city;
  std::vector<int> seconds;
  for (int n = 1; n <= 1000; ++n) seconds.push_back(3600 + n * 7 % 500);
  std::string array;
  for (int s : seconds) array += std::to_string(s) + ",";
  array += "NULL,NULL,0";
  ASSERT_EQ(dbtest::RunSql(login_, "SELECT zarn.test_add_alarms(" + std::to_string(city) + ", " +
                                       std::to_string(city) + ", ARRAY[" + array + "])"),
            "");
  std::vector<int> order(1000);
  for (int n = 1; n <= 1000; ++n) order[n - 1] = n;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return seconds[a - 1] < seconds[b - 1]; });
  std::vector<std::string> expected;
  for (int n : order) expected.push_back(Label(n));

  QueryMaker qm;
  for (bool supervisor : {false, true}) {
    SCOPED_TRACE(supervisor ? "supervisor" : "receiver");
    std::vector<LatestMessageRec> list;
    ASSERT_TRUE(qm.LatestMessages().GetLatestMessages(&list, city, city, false, supervisor));
    std::vector<std::string> lines;
    for (const LatestMessageRec& rec : list) lines.push_back(rec.line);
    EXPECT_EQ(lines, expected);
  }
}

// Fewer than 1000: all of them, those without time first. Called with only
// a city or only a CSID (no caller of the receiver does), the list is of
// that one alone, whatever the other. Each case is a query of its own in
// the procedure: the alarms of city A and CSID A, of A and B, and of B and
// A tell which rows each case reads.
TEST_F(LatestMessagesCallsTest, AlarmsWithoutTimeComeFirstAndOneOfCityOrCSIDFilters) {
  const std::uint16_t a = dbtest::NextIdentity(login_).city;
  const std::uint16_t b = dbtest::NextIdentity(login_).city;
  const std::string textA = std::to_string(a), textB = std::to_string(b);
  for (const std::string& made : {textA + ", " + textA + ", ARRAY[5, NULL, 5, 1]",
                                  textA + ", " + textB + ", ARRAY[2]",
                                  textB + ", " + textA + ", ARRAY[4]"}) {
    ASSERT_EQ(dbtest::RunSql(login_, "SELECT zarn.test_add_alarms(" + made + ")"), "");
  }
  QueryMaker qm;
  std::vector<LatestMessageRec> list;
  ASSERT_TRUE(qm.LatestMessages().GetLatestMessages(&list, a, a, false, false));
  std::vector<std::string> lines;
  for (const LatestMessageRec& rec : list) lines.push_back(rec.line);
  EXPECT_EQ(lines, (std::vector<std::string>{Label(2), Label(4), Label(1), Label(3)}));

  // Each row as "city csid line".
  const auto row = [](std::uint16_t city, std::uint16_t csid, int n) {
    return std::to_string(city) + " " + std::to_string(csid) + " " + Label(n);
  };
  const struct {
    std::string arguments;
    std::vector<std::string> expected;
  } cases[] = {
      {textA + ", " + textA, {row(a, a, 2), row(a, a, 4), row(a, a, 1), row(a, a, 3)}},
      {textA + ", NULL", {row(a, a, 2), row(a, a, 4), row(a, b, 1), row(a, a, 1), row(a, a, 3)}},
      {"NULL, " + textA, {row(a, a, 2), row(a, a, 4), row(b, a, 1), row(a, a, 1), row(a, a, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::vector<std::string> rows;
    for (const auto& r : dbtest::QueryRows(
             login_, "SELECT city, csid, extra_text FROM sp_GetLatestMessages2(" + c.arguments + ")")) {
      rows.push_back(r.at(0) + " " + r.at(1) + " " + r.at(2));
    }
    EXPECT_EQ(rows, c.expected);
  }
}

}  // namespace
