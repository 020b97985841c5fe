#include <gtest/gtest.h>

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

}  // namespace
