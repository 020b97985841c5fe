#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "CommonSVCMonComm/StatusClient.h"
#include "foundation/InstallSettings.h"
#include "platform/MachineProtect.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/service/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace {

// The receiver service answers the status client of this machine on the
// port it wrote to "MONITOR_PORT", and carries out no command of a client
// whose payload is protected with another machine key.
TEST(ServiceStatusLinkTest, AnswersStatusOnlyUnderThisMachinesKey) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  testsupport::TempHome home;
  testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nPCSLISTEN_IP_=127.0.0.1\r\n"
                         "PCSLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) +
                             "\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
                             "AUTOLISTEN_PORT_=" +
                             std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  testsupport::WriteTestInstallConf(home.Etc());
  ASSERT_TRUE(platform::CreateMachineKey());
  dbtest::StoreProtectedParams(dbtest::TestCluster());

  ChildProcess service({ZARN_SVC_BINARY}, {});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
  const std::string line = "status link: TCP 127.0.0.1:";
  const std::size_t at = service.Output().find(line);
  ASSERT_NE(at, std::string::npos) << service.Output();
  const int port = std::stoi(service.Output().substr(at + line.size()));
  EXPECT_NE(testsupport::ReadFile(home.Home() + "ZarnPC.ini")
                .find("MONITOR_PORT=" + std::to_string(port) + "\r\n"),
            std::string::npos);

  const InstallSettings install = testsupport::PatternInstallSettings();
  StatusClient client(install.statusLinkEntropy);
  client.SetHostIP("127.0.0.1");
  client.SetHostPort(static_cast<std::uint16_t>(port));
  client.SetTimeout(2);
  ASSERT_GT(client.StartSession(11, "CMD=STATUS;"), 0);
  EXPECT_EQ(client.GetServiceStatus().ALARMPROCESSING, 1);
  EXPECT_EQ(client.GetServiceStatus().PCSRECOVERYMODE, 0);

  {
    testsupport::TempHome elsewhere;  // another machine key for this client
    ASSERT_TRUE(platform::CreateMachineKey());
    StatusClient stranger(install.statusLinkEntropy);
    stranger.SetHostPort(static_cast<std::uint16_t>(port));
    stranger.SetTimeout(2);
    EXPECT_EQ(stranger.StartSession(23, "CMD=SETRECOVERYMODE(1);"), -1);
    EXPECT_FALSE(stranger.LastReplyGood());
  }
  ASSERT_GT(client.StartSession(11, "CMD=STATUS;"), 0);
  EXPECT_EQ(client.GetServiceStatus().PCSRECOVERYMODE, 0);
  ASSERT_GT(client.StartSession(23, "CMD=SETRECOVERYMODE(1);"), 0);
  EXPECT_EQ(client.GetServiceStatus().PCSRECOVERYMODE, 1);

  service.Signal(SIGTERM);
  EXPECT_EQ(service.Finish(), 0) << service.Output();
}

// A restart the console asks for over the status link ("CMD=CFGREFRESH;")
// that leaves no communicator listener (the listening address no longer
// parses) ends the service with exit code 1 and the fatal line naming the
// setting, as a failed SIGHUP reload does, so that systemd starts it anew.
TEST(ServiceStatusLinkTest, FailedRestartFromTheLinkEndsTheServiceNamingWhy) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  testsupport::TempHome home;
  const std::string settings =
      "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
      "AUTOLISTEN_PORT_=" +
      std::to_string(testsupport::FreeLoopbackPort()) +
      "\r\nPCSLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) + "\r\n";
  testsupport::WriteFile(home.Home() + "ZarnPC.ini", settings + "PCSLISTEN_IP_=127.0.0.1\r\n");
  testsupport::WriteTestInstallConf(home.Etc());
  ASSERT_TRUE(platform::CreateMachineKey());
  dbtest::StoreProtectedParams(dbtest::TestCluster());

  ChildProcess service({ZARN_SVC_BINARY}, {});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
  const std::string line = "status link: TCP 127.0.0.1:";
  const std::size_t at = service.Output().find(line);
  ASSERT_NE(at, std::string::npos) << service.Output();
  const int port = std::stoi(service.Output().substr(at + line.size()));

  // The console's settings sheet writes the ini file, then asks for the
  // restart.
  const std::string ini = testsupport::ReadFile(home.Home() + "ZarnPC.ini");
  const std::string good = "PCSLISTEN_IP_=127.0.0.1";
  ASSERT_NE(ini.find(good), std::string::npos) << ini;
  testsupport::WriteFile(home.Home() + "ZarnPC.ini", ini.substr(0, ini.find(good)) +
                                                         "PCSLISTEN_IP_=10.0.0" +
                                                         ini.substr(ini.find(good) + good.size()));
  const InstallSettings install = testsupport::PatternInstallSettings();
  StatusClient client(install.statusLinkEntropy);
  client.SetHostIP("127.0.0.1");
  client.SetHostPort(static_cast<std::uint16_t>(port));
  client.SetTimeout(2);
  client.StartSession(15, "CMD=CFGREFRESH;");

  const std::string fatal =
      "SVCZarn Service Application Fatal Error -  PCSLISTEN_IP_ \"10.0.0\" is not an IPv4 address";
  EXPECT_TRUE(service.WaitForOutput(fatal)) << service.Output();
  EXPECT_EQ(service.Finish(), 1) << service.Output();
  EXPECT_EQ(service.Output().find("stopped!"), std::string::npos) << service.Output();
}

}  // namespace
