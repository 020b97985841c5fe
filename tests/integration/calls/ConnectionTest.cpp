#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "data/DriverEncoding.h"
#include "data/QueryMaker.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/WaitUntil.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
  }
  // Has the calls log in to `source` with a password its cluster refuses.
  static void UseRefusedLogin(const dbtest::RelayDataSource& source) {
    dbtest::ClusterLogin refused = source.Login();
    refused.password = "not the password";
    dbtest::UseCluster(refused);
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

namespace {

// Connects that find the first server of their data source silent (a
// primary whose host is gone) each give it their own login time-out and go
// on to the second, side by side, not each behind the ones before it: the
// relay in front of the first holds all of them at once, and all of them
// get in on the second. The client's encoding is named for the driver as
// the programs' main names it.
TEST_F(ConnectionTest, ConnectsPastASilentServerWaitSideBySide) {
  NameDriverClientEncoding();
  const dbtest::RelayDataSource source("ZarnPCTestRelayHung", login_, home_, "",
                                       dbtest::RelayServers::kRelayThenCluster);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  relay->Hang();
  const auto utf16 = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
  constexpr int kConnects = 4;
  std::atomic<int> passed{0};
  std::vector<std::thread> connects;
  for (int i = 0; i < kConnects; ++i) {
    connects.emplace_back([&] {
      QueryMaker queryMaker(PrivateLogin{utf16(source.Login().dsn), utf16(login_.user),
                                         utf16(login_.password), 5});
      int mirror = 0;
      if (queryMaker.CheckMirrorStatus(mirror)) passed.fetch_add(1);
    });
  }
  EXPECT_TRUE(testsupport::WaitUntil([&] { return relay->HeldCount() == kConnects; }))
      << "held at once: " << relay->HeldCount();
  for (std::thread& connect : connects) connect.join();
  EXPECT_EQ(passed.load(), kConnects);
  EXPECT_EQ(relay->Connections(), 0) << "none got in through the silent server";
}

}  // namespace

namespace {

// Once a connect found the first server of its data source silent (a
// primary whose packets are dropped: it waited out the login time-out
// there), the connects after it, of this QueryMaker and of any other of the
// process, go to the second server first and get in without waiting on
// the silent one.
TEST_F(ConnectionTest, ConnectsAfterOneFoundTheFirstServerSilentGoToTheSecondFirst) {
  const dbtest::RelayDataSource source("ZarnPCTestRelaySilentFirst", login_, home_, "",
                                       dbtest::RelayServers::kRelayThenCluster);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  dbtest::UseCluster(source.Login());
  relay->Hang();
  QueryMaker first;
  ASSERT_TRUE(first.ConnectToDB()) << first.LastFailure();
  const int tried = relay->Accepted();
  EXPECT_GE(tried, 1) << "the first connect tried the silent server";
  first.DropIdleConnections();
  EXPECT_TRUE(first.ConnectToDB()) << first.LastFailure();
  QueryMaker other;
  EXPECT_TRUE(other.ConnectToDB()) << other.LastFailure();
  EXPECT_EQ(relay->Accepted(), tried) << "later connects went to the answering server first";
  EXPECT_EQ(relay->Connections(), 0);
}

// While the failover partner refuses (a standby not yet promoted; here a
// login it refuses) and the first server is silent, a connect does not
// wait on the silent one again until its retry is due: it fails at once,
// naming both.
TEST_F(ConnectionTest, WhileThePartnerRefusesASilentServerIsPassedOverUntilItsRetry) {
  const dbtest::RelayDataSource source("ZarnPCTestRelaySilentRefused", login_, home_, "",
                                       dbtest::RelayServers::kRelayThenCluster);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  UseRefusedLogin(source);
  relay->Hang();
  QueryMaker queryMaker;
  EXPECT_FALSE(queryMaker.ConnectToDB());
  const int tried = relay->Accepted();
  EXPECT_GE(tried, 1) << "the first connect tried the silent server";
  EXPECT_FALSE(queryMaker.ConnectToDB());
  EXPECT_EQ(relay->Accepted(), tried) << "passed over";
  const std::string failure = queryMaker.LastFailure();
  EXPECT_NE(failure.find("password authentication failed"), std::string::npos) << failure;
  EXPECT_NE(failure.find("did not answer lately"), std::string::npos) << failure;
}

// A connect that fails on every server gives the reason of each, in the
// order tried, on one line.
TEST_F(ConnectionTest, AFailedConnectNamesTheReasonOfEveryServer) {
  const dbtest::RelayDataSource source("ZarnPCTestRelayBothFail", login_, home_, "",
                                       dbtest::RelayServers::kRelayThenCluster);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  UseRefusedLogin(source);
  relay->Down();
  QueryMaker queryMaker;
  EXPECT_FALSE(queryMaker.ConnectToDB());
  const std::string failure = queryMaker.LastFailure();
  const std::size_t refused = failure.find("Connection refused");
  const std::size_t denied = failure.find("password authentication failed");
  EXPECT_NE(refused, std::string::npos) << failure;
  EXPECT_NE(denied, std::string::npos) << failure;
  EXPECT_LT(refused, denied) << failure;
  EXPECT_EQ(failure.find_first_of("\t\n"), std::string::npos) << failure;
  relay->Up();
}

}  // namespace
