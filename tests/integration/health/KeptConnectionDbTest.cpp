// The connections a QueryMaker keeps from call to call, through a relay that
// counts the connections made to the database and can cut them.
#include <gtest/gtest.h>

#include "data/DbRecords.h"
#include "data/QueryMaker.h"
#include "data/VersionCalls.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/TempHome.h"

namespace {

constexpr char kRelayDataSource[] = "ZarnPCTestRelayKept";

// A call that finds its link cut (the server's end gone, SQLSTATE 08S01)
// marks the environment for a restart, which only a database test on the
// same QueryMaker carries out, and the engine's calls and its tests go
// through different ones. Once the server answers again the calls keep
// their connection all the same: five calls make one connection, not one
// each.
TEST(KeptConnectionDbTest, CallsKeepTheirConnectionAgainOnceTheServerAnswers) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  const dbtest::RelayDataSource relayed(kRelayDataSource, login, home);
  ASSERT_NE(relayed.Relay(), nullptr);
  dbtest::UseCluster(relayed.Login());
  QueryMaker queryMaker;
  DBVersionInfo info;
  ASSERT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info)) << queryMaker.LastFailure();
  const int first = relayed.Relay()->Connections();
  ASSERT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info)) << queryMaker.LastFailure();
  EXPECT_EQ(relayed.Relay()->Connections(), first) << "the first call's connection was kept";

  relayed.Relay()->Down();
  relayed.Relay()->Up();
  EXPECT_FALSE(queryMaker.Version().GetDatabaseVersionInfo(info))
      << "the kept connection's link was cut";
  EXPECT_TRUE(queryMaker.RestartPending()) << queryMaker.LastFailure();

  const int cut = relayed.Relay()->Connections();
  for (int call = 0; call < 5; ++call) {
    ASSERT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info))
        << call << ": " << queryMaker.LastFailure();
  }
  EXPECT_EQ(relayed.Relay()->Connections(), cut + 1) << "one connection, kept from call to call";
}

}  // namespace
