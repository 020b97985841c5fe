// The engine is deleted while its database hangs (a server that accepts and
// never answers): the dispatcher's threads blocked in database calls are
// given up once the join limit has passed, the delete ends, and the given-up
// threads end on their own once their calls fail, after the engine has gone.
// They use nothing freed: the sanitizer runs catch a use after free. (The
// subscriber table's own read given up is the table's test.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Engine/EngineTiming.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/SystemTester.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/StoppableThread.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// A name of its own: the driver manager keeps what it read of a data source.
constexpr char kHangingDataSource[] = "ZarnPCTestHangingDb";

// Short waits for the engine made here, the defaults back when this goes.
struct ShortTimings {
  ShortTimings() {
    EngineTiming timing;
    timing.station.tickPeriodMs = 20;  // the purge of expired requests runs every tick
    timing.station.joinLimitMs = 100;
    timing.station.session.joinLimitMs = 100;
    timing.link.joinLimitMs = 100;
    // The subscriber table reads at the start only (the test waits for that
    // read): every call the hang holds is one of the station's.
    timing.station.subscriberTable.period = std::chrono::minutes(10);
    UseEngineTiming(timing);
    // No database test runs: every connection the hang holds is one of the
    // dispatcher's threads.
    TesterTiming quiet = kDataTesterTiming;
    quiet.firstMs = quiet.periodMs = 600000;
    PData::UseTesterTiming(quiet, kSystemTesterTiming);
  }
  ~ShortTimings() {
    UseEngineTiming({});
    PData::UseTesterTiming(kDataTesterTiming, kSystemTesterTiming);
  }
};

TEST(EngineStopDuringHangTest, DeleteWhileDatabaseCallsHangEndsAndTheGivenUpThreadsEndLater) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  testsupport::EngineGlobalsGuard globals;
  SupervisorFlag = 0;
  RunMode = 0;
  testsupport::WriteTestInstallConf(home.Etc());
  const dbtest::RelayDataSource source(kHangingDataSource, login, home);
  dbtest::DatabaseRelay* relay = source.Relay();
  ASSERT_NE(relay, nullptr);
  dbtest::StoreProtectedParams(source.Login());
  // The start-up wait keeps supervision off the shared cluster's rows.
  testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nPCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
                             std::to_string(testsupport::FreeLoopbackPort()) +
                             "\r\nSTARTUP_WAIT_=500\r\n");
  const ShortTimings timings;
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_NE(gpCentralStation.Get(), nullptr);
  const std::weak_ptr<const CentralStation> station = gpCentralStation->weak_from_this();

  ASSERT_TRUE(PData::RefreshSubscriberTable());
  relay->Hang();
  ASSERT_TRUE(WaitUntil([&] { return relay->HeldCount() >= 1; })) << "a call waits for the database";
  DeleteEngine();
  EXPECT_EQ(gpCentralStation.Get(), nullptr);
  EXPECT_GT(platform::StoppableThread::GivenUpRunning(), givenUpBefore);
  EXPECT_FALSE(station.expired()) << "a given-up thread still holds the station";
  EXPECT_NE(gpTrace.Get(), nullptr) << "the trace stays while a given-up thread may write to it";

  relay->Down();  // the hung calls fail now, after the engine has gone
  EXPECT_TRUE(WaitUntil([&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }))
      << "the given-up threads end";
  EXPECT_TRUE(station.expired()) << "the last of them freed the station";
  DeleteEngine();
  EXPECT_EQ(gpTrace.Get(), nullptr) << "a delete with none given up running frees the trace";
}

}  // namespace
