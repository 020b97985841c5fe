// The connections a QueryMaker keeps from call to call, through a relay that
// counts the connections made to the database and can cut them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "data/DbRecords.h"
#include "data/QueryMaker.h"
#include "data/VersionCalls.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/TempHome.h"

namespace {

constexpr char kRelayDataSource[] = "ZarnPCTestRelayKept";

// A read-only call that finds its kept connection's link cut (the server's
// end gone, SQLSTATE 08S01) runs again at once on a new connection, and
// marks the environment for a restart, which only a database test on the
// same QueryMaker carries out (the engine's calls and its tests go through
// different ones). The calls keep their new connection all the same: five
// calls make no connection of their own.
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
  EXPECT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info))
      << "run again on a new connection: " << queryMaker.LastFailure();
  EXPECT_TRUE(queryMaker.RestartPending()) << queryMaker.LastFailure();

  const int cut = relayed.Relay()->Connections();
  EXPECT_EQ(cut, first + 1);
  for (int call = 0; call < 5; ++call) {
    ASSERT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info))
        << call << ": " << queryMaker.LastFailure();
  }
  EXPECT_EQ(relayed.Relay()->Connections(), cut) << "one connection, kept from call to call";
}

// A read-only call whose kept link dies only after a wait (the server went
// silent, and the silent-peer options give it up) is not run again: a
// connect after it would add its login time-outs to a call already at its
// bound. It fails, and the next call connects anew.
TEST(KeptConnectionDbTest, ACallWhoseLinkDiesAfterAWaitIsNotRunAgain) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  const dbtest::RelayDataSource relayed("ZarnPCTestRelayLateCut", login, home);
  dbtest::DatabaseRelay* relay = relayed.Relay();
  ASSERT_NE(relay, nullptr);
  dbtest::UseCluster(relayed.Login());
  QueryMaker queryMaker;
  DBVersionInfo info;
  ASSERT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info)) << queryMaker.LastFailure();
  const int before = relay->Connections();

  relay->Silence();
  bool passed = true;
  std::thread call([&] { passed = queryMaker.Version().GetDatabaseVersionInfo(info); });
  // Well past the time a link the server closed takes to fail a call.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  relay->Up();  // cuts the silent link
  call.join();
  EXPECT_FALSE(passed);
  EXPECT_EQ(relay->Connections(), before) << "not run again on a new connection";
  EXPECT_TRUE(queryMaker.Version().GetDatabaseVersionInfo(info)) << queryMaker.LastFailure();
  EXPECT_EQ(relay->Connections(), before + 1);
}

}  // namespace
