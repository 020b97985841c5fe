// The health testers on the real database: a running engine's database
// goes away and comes back, and the database tester sees it down and then
// up again, without a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/SystemTester.h"
#include "CentralStation/Health/TesterAccess.h"
#include "data/DbCall.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "platform/Sinks.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/integration/support/QuietStationSetting.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// One name a test: the driver manager keeps what it read of a data source
// for a while, so a second relay under the same name would not be seen.
constexpr char kRelayDataSource[] = "ZarnPCTestRelay";
constexpr char kIdleRelayDataSource[] = "ZarnPCTestRelayIdle";
constexpr char kSilentRelayDataSource[] = "ZarnPCTestRelaySilent";

int Raised(CentralStation& station, const EventCode& event) {
  AlarmQueueLock lock(station.Queue());
  int raised = 0;
  for (const AlarmRecPtr& rec : lock.Records()) {
    if (std::memcmp(rec->body + 18, event.data(), 5) == 0) ++raised;
  }
  return raised;
}

// The server ends the session of an idle kept connection (an
// administrator's command, a pooler's restart) while it runs on: the next
// test finds the connection closed and passes at once on a new one. A call
// that may change rows is not run twice: it fails on the closed connection,
// naming the reason, and the next call connects anew. Without the server
// (the relay down) the reason names the refused connection, one line,
// without the driver's tags and hints.
TEST(DatabaseTesterDbTest, DeadConnectionIsNotKeptAndTheReasonIsNamed) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  // Its sessions carry a name of their own, so only they are ended.
  const std::string name = "zarnpc_dead_link_" + std::to_string(::getpid());
  const dbtest::RelayDataSource source(kIdleRelayDataSource, login, home,
                                       "pqopt=application_name=" + name + "\n");
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  const auto utf16 = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
  QueryMaker queryMaker(PrivateLogin{utf16(kIdleRelayDataSource), utf16(login.user),
                                     utf16(login.password), 5});
  int mirror = 0;
  ASSERT_TRUE(queryMaker.CheckMirrorStatus(mirror)) << queryMaker.LastFailure();
  EXPECT_EQ(queryMaker.LastFailure(), "");

  const auto endSessions = [&] {
    ASSERT_EQ(dbtest::RunSql(login, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                    " WHERE application_name = '" + name + "'"),
              "");
  };
  const int connections = relay->Connections();
  endSessions();
  EXPECT_TRUE(queryMaker.CheckMirrorStatus(mirror)) << queryMaker.LastFailure();
  EXPECT_EQ(relay->Connections(), connections + 1) << "connected again at once";
  EXPECT_EQ(queryMaker.LastFailure(), "");

  endSessions();
  {
    DbCall call(queryMaker, "a call that may change rows");
    std::int16_t result = 0;
    ASSERT_TRUE(call.Ready());
    call.Params().OutSmallint(&result);
    EXPECT_EQ(call.Execute(u"{? = call sp_TestConnect}"), SQL_ERROR) << "not run again";
  }
  const std::string ended = queryMaker.LastFailure();
  // The server's word (when the driver read it before the close) or
  // libpq's that the link is gone, and the driver's own, on one line.
  EXPECT_TRUE(ended.find("terminating connection due to administrator command") != std::string::npos ||
              ended.find("server closed the connection unexpectedly") != std::string::npos)
      << ended;
  EXPECT_NE(ended.find("The connection has been lost"), std::string::npos) << ended;
  EXPECT_EQ(ended.find_first_of("\t\n"), std::string::npos) << ended;
  EXPECT_EQ(relay->Connections(), connections + 1);
  EXPECT_TRUE(queryMaker.CheckMirrorStatus(mirror)) << queryMaker.LastFailure();
  EXPECT_EQ(relay->Connections(), connections + 2) << "the closed connection was not kept";

  relay->Down();
  EXPECT_FALSE(queryMaker.CheckMirrorStatus(mirror));
  EXPECT_FALSE(queryMaker.CheckMirrorStatus(mirror));
  const std::string failure = queryMaker.LastFailure();
  EXPECT_NE(failure.find("08001: "), std::string::npos) << failure;
  EXPECT_NE(failure.find("Connection refused"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("[unixODBC]"), std::string::npos) << failure;
  EXPECT_EQ(failure.find_first_of("\t\n"), std::string::npos) << "one server, one line: " << failure;
  relay->Up();
}

// A database that goes silent with the tester's session open (its host
// gone, no reset ever coming; no answer would ever end a call waiting on
// that session) is reported down within a test period and the login
// time-out, naming the time-out, since each test connects anew; once it
// answers again it is reported up.
TEST(DatabaseTesterDbTest, DatabaseGoneSilentIsReportedDownNamingTheTimeOut) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  const dbtest::RelayDataSource source(kSilentRelayDataSource, login, home);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  dbtest::UseCluster(source.Login());
  // A test every 50 ms, never counted hung here.
  DataTester tester(TesterTiming{50, 50, 10, 1000000, 50});
  ASSERT_TRUE(WaitUntil([&] { return tester.GetTestsDone() >= 2; }));
  EXPECT_EQ(tester.GetConnected(), 1) << tester.GetFailure();

  relay->Silence();
  // The login time-out is 5 s.
  EXPECT_TRUE(WaitUntil([&] { return tester.GetConnected() == 0; }, std::chrono::seconds(30)));
  EXPECT_NE(tester.GetFailure().find("timeout expired"), std::string::npos) << tester.GetFailure();
  EXPECT_FALSE(QueryMaker::getDBValid());

  relay->Up();
  EXPECT_TRUE(WaitUntil([&] { return tester.GetConnected() == 1; }, std::chrono::seconds(30)))
      << tester.GetFailure();
  EXPECT_TRUE(QueryMaker::getDBValid());
}

TEST(DatabaseTesterDbTest, DatabaseGoneAndBackUnderARunningEngineIsSeenDownThenUp) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  const dbtest::RelayDataSource source(kRelayDataSource, login, home);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  dbtest::UseCluster(source.Login());
  dbtest::QuietStationSetting setting(home);
  // A test every 50 ms; the engine's database tick every 5 ticks of 20 ms.
  PData::UseTesterTiming({50, 50, 10, 50, 50}, kSystemTesterTiming);

  CentralStationTiming timing;
  timing.tickPeriodMs = 20;
  auto station = CentralStation::Make(timing);
  ASSERT_TRUE(WaitUntil([] { return gpDataTester.Get() != nullptr; })) << "made by the tick";
  ASSERT_TRUE(WaitUntil([] { return gpDataTester->GetTestsDone() >= 1; }));
  EXPECT_EQ(gpDataTester->GetConnected(), 1);
  EXPECT_TRUE(station->Health().IsDatabaseUp());

  platform::CaptureSink journal;
  platform::SetServiceTextSink(&journal);
  const auto databaseErrors = [&journal] {
    std::vector<std::string> lines;
    for (const std::string& text : journal.ServiceTexts()) {
      if (text.rfind("CenSta: Database error: ", 0) == 0) lines.push_back(text);
    }
    return lines;
  };
  relay->Down();
  ASSERT_TRUE(WaitUntil([&] { return !station->Health().IsDatabaseUp(); }));
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string> lines = databaseErrors();
    return !lines.empty() && lines.back().find("Connection refused") != std::string::npos;
  })) << "the reason is named";
  // Each test connects anew, and the connection was refused: that is the
  // reason named, on one line, as every other reason.
  for (const std::string& line : databaseErrors()) {
    EXPECT_EQ(line.find_first_of("\t\n"), std::string::npos) << line;
    EXPECT_NE(line.find(": ", std::strlen("CenSta: Database error: ")), std::string::npos)
        << "a SQLSTATE and its text: " << line;
  }
  EXPECT_EQ(gpDataTester->GetConnected(), 0);
  EXPECT_FALSE(QueryMaker::getDBValid());
  int connected = 0;
  EXPECT_FALSE(PData::TestConnect(connected)) << "the facade skips a database marked down";
  // The station uses the tester's result at once, the events come on the
  // tick: the database comes back only once the tick has seen it gone.
  ASSERT_TRUE(WaitUntil([&] { return Raised(*station, kEventDatabaseLost) == 1; }));

  relay->Up();
  ASSERT_TRUE(WaitUntil([&] { return station->Health().IsDatabaseUp(); }))
      << "found back, no restart";
  EXPECT_TRUE(QueryMaker::getDBValid());
  EXPECT_EQ(gpDataTester->GetConnected(), 1);
  // The dispatcher marks the database up, then queues its event.
  EXPECT_TRUE(WaitUntil([&] { return Raised(*station, kEventDatabaseRestored) == 1; }));
  EXPECT_EQ(Raised(*station, kEventDatabaseLost), 1);
  EXPECT_EQ(Raised(*station, kEventDatabaseRestored), 1);
  platform::SetServiceTextSink(nullptr);
  const std::vector<std::string> lines = databaseErrors();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_NE(lines[i], lines[i - 1]) << "a reason is sent once, not on every test";
  }

  station.reset();
  EXPECT_EQ(gpDataTester.Get(), nullptr) << "the station's end frees its testers";
  PData::UseTesterTiming(kDataTesterTiming, kSystemTesterTiming);
  PData::DeleteQueryMaker();
}

}  // namespace
