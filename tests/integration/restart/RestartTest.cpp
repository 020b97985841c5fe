#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/TempHome.h"

namespace {

// The text of every SQLUpdate log in the program folder.
std::string ReadLogs(const std::string& folder) {
  std::string all;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.rfind("SQLUpdate", 0) == 0) all += testsupport::ReadFile(folder + name);
    }
    closedir(d);
  }
  return all;
}

// The server ends the receiver's kept sessions (the link lost, SQLSTATE
// 08S01): the test finds its connection closed and passes at once on a new
// one, and marks the environment for a restart, which the next test makes
// first.
TEST(RestartTest, BrokenLinkRestartsTheEnvironmentAtTheNextTest) {
  dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  dbtest::UseCluster(login);
  QueryMaker qm;
  ASSERT_TRUE(qm.TestConnect());
  std::string before = ReadLogs(home.Home());
  EXPECT_EQ(testsupport::CountOf(before, "Database connection restored."), 1u);

  // End the receiver's pooled server sessions from a side connection.
  ASSERT_EQ(dbtest::RunSql(login,
                           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                           "WHERE usename = current_user AND pid <> pg_backend_pid() "
                           "AND application_name <> 'zarnpc-test-side'"),
            "");
  EXPECT_TRUE(qm.TestConnect()) << qm.LastFailure();
  EXPECT_TRUE(qm.RestartPending());
  EXPECT_TRUE(QueryMaker::getDBValid());

  EXPECT_TRUE(qm.TestConnect()) << qm.LastFailure();
  EXPECT_FALSE(qm.RestartPending());
  EXPECT_TRUE(QueryMaker::getDBValid());

  std::string after = ReadLogs(home.Home()).substr(before.size());
  EXPECT_EQ(testsupport::CountOf(after, "Database connection attempt failed."), 0u) << after;
  EXPECT_EQ(testsupport::CountOf(after, "Database connection restored."), 0u) << after;
  std::size_t restarting = after.find("Restarting Database Session...");
  EXPECT_NE(restarting, std::string::npos) << after;
  EXPECT_NE(after.find("Start SQL Session Success.", restarting), std::string::npos) << after;
}

}  // namespace
