#include <gtest/gtest.h>

#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

TEST_F(ConnectionTest, TestConnectPassesAndReadsServerInfo) {
  QueryMaker qm;
  EXPECT_TRUE(qm.TestConnect());
  EXPECT_TRUE(QueryMaker::getDBValid());
  ServerInfo info = qm.GetServerEntry(0);
  EXPECT_TRUE(info.infoLoaded);
  EXPECT_EQ(qm.GetDBVersionText(0), "1.0.0");
}

TEST_F(ConnectionTest, MirrorTestOnAStandaloneServerPassesWithState0) {
  QueryMaker qm;
  int state = 7;
  EXPECT_TRUE(qm.TestConnect2(state));
  EXPECT_EQ(state, 0) << "the writable server without standbys";
  EXPECT_TRUE(QueryMaker::getDBValid());
}

}  // namespace

namespace {

// Connections come from the pool after the first instance is gone; each new
// instance must still connect to the configured data source.
TEST_F(ConnectionTest, LaterInstancesConnectAfterEarlierOnesAreGone) {
  for (int i = 0; i < 3; ++i) {
    QueryMaker qm;
    EXPECT_TRUE(qm.ConnectToDB()) << i;
    EXPECT_TRUE(qm.ConnectToDB()) << i;
    EXPECT_EQ(qm.GetServerEntry(0).dataSource, std::u16string(u"ZarnPCTest")) << i;
  }
}

}  // namespace
