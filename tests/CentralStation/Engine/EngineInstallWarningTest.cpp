#include <algorithm>
#include <vector>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CentralStation/Engine/Engine.h"
#include "foundation/ProcessRole.h"
#include "platform/Sinks.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace {

// An installation file open to others is still taken, so the receiver
// starts; the warning that names it goes to the service text sink and, with
// trace on, to the trace. A file closed to others draws no warning.
TEST(EngineInstallWarningTest, FileOpenToOthersStartsWithAWarningNamingIt) {
  const struct {
    mode_t mode;
    int warnings;
  } cases[] = {{0644, 1}, {0640, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    testsupport::TempHome home;
    SupervisorFlag = 0;
    RunMode = 0;
    testsupport::WriteTestInstallConf(home.Etc());
    ASSERT_EQ(::chmod((home.Etc() + "install.conf").c_str(), c.mode), 0);
    REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
    dbtest::StoreProtectedParams(dbtest::TestCluster());
    // The start-up wait: no supervision pass takes the shared cluster's rows.
    testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nPCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
                               std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\nSTARTUP_WAIT_=500\r\nLOG_PCS_TRACE_=1\r\n");
    platform::CaptureSink sink;
    platform::SetServiceTextSink(&sink);
    const int code = StartEngine();
    platform::SetServiceTextSink(nullptr);
    DeleteEngine();
    EXPECT_EQ(code, 0);

    const std::string warning =
        "Installation file " + home.Etc() + "install.conf is open to others (mode 0644)";
    const std::vector<std::string> texts = sink.ServiceTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), warning), c.warnings);
    const std::string trace = testsupport::ReadFile(home.Home() + "PCZarnTRC.log");
    EXPECT_EQ(trace.find("Engine: " + warning) != std::string::npos, c.warnings == 1) << trace;
  }
}

}  // namespace
