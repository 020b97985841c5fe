#include <gtest/gtest.h>

#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CLUSTER(login_);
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

}  // namespace
