#include <chrono>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/support/DbTestEnv.h"
#include "tests/service/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

// A stop signal to the console running the engine ends it as File -> Exit
// does: the window and the engine end in their order (the engine deleted
// once, after the signal) and the program exits 0, where the signal's
// default would kill it with the engine running.
TEST(ConsoleSignalTest, AStopSignalEndsTheConsoleAsExitDoes) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  for (const auto& [signal, name] :
       {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    testsupport::TempHome home;
    // Address checks of the host machine must not decide this start.
    testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nLOG_PCS_TRACE_=1\r\n"
                           "PCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
                               std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
                               "AUTOLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\n");
    testsupport::WriteTestInstallConf(home.Etc());
    dbtest::StoreProtectedParams(dbtest::TestCluster());
    const std::string tracePath = home.Home() + "PCZarnTRC.log";

    // The single-instance lock goes into the test's program folder.
    ChildProcess console({ZARN_PC_BINARY}, {"XDG_RUNTIME_DIR="});
    ASSERT_TRUE(console.Started());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return testsupport::ReadFile(tracePath).find("Engine: started, code 0") != std::string::npos; },
        std::chrono::seconds(60)))
        << testsupport::ReadFile(tracePath);
    console.Signal(signal);
    EXPECT_EQ(console.Finish(), 0) << console.Output();
    const std::string trace = testsupport::ReadFile(tracePath);
    const std::size_t received = trace.find(std::string("Console: ") + name + " received, ending as Exit does");
    ASSERT_NE(received, std::string::npos) << trace;
    EXPECT_NE(trace.find("Engine: deleted", received), std::string::npos) << trace;
    EXPECT_EQ(testsupport::CountOf(trace, "Engine: deleted"), 1u) << trace;
  }
}

}  // namespace
