#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Engine/EngineTiming.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "Tools/FirewallBackend.h"
#include "foundation/ConfigFile.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "platform/Sinks.h"
#include "tests/CentralStation/support/FakeAdapters.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FreePort.h"
#include "tests/support/FakeFirewall.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

struct StartCase {
  const char* name;
  bool dhcp;
  bool firewallFails;
  int supervisorFlag;
  int runMode;
  const char* ini;
  int expectedCode;
};

class EngineStartCodeTest : public ::testing::TestWithParam<StartCase> {
 protected:
  void TearDown() override { DeleteEngine(); }
  testsupport::TempHome home_;
  testsupport::EngineGlobalsGuard globals_;  // what engine start sets, restored after its delete
};

TEST_P(EngineStartCodeTest, HostChecksDecideTheCode) {
  const StartCase& c = GetParam();
  testsupport::WriteTestInstallConf(home_.Etc());
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  dbtest::StoreProtectedParams(dbtest::TestCluster());
  SupervisorFlag = c.supervisorFlag;
  RunMode = c.runMode;
  // The start-up wait: no supervision pass takes the shared cluster's rows.
  testsupport::WriteFile(home_.Home() + IniNameForRole(c.supervisorFlag),
                         "[NETWORKCFG]\nPCSLISTEN_IP_=127.0.0.1\nPCSLISTEN_PORT_=" +
                             std::to_string(testsupport::FreeLoopbackPort()) +
                             "\nSTARTUP_WAIT_=500\n" + c.ini);
  // A Network made before the start is used by the engine, not replaced.
  ConfigFile location(IniNameForRole(c.supervisorFlag));
  enginetest::FakeAdapters source({"001b21010203"}, c.dhcp);
  FakeFirewallState firewallState;
  if (c.firewallFails) firewallState.openResult = kFwFail;
  FakeFirewallBackend firewall(firewallState);
  Network network(source, firewall);

  EXPECT_EQ(StartEngine(), c.expectedCode);
  EXPECT_EQ(gpNetwork, &network);
  // Engine mode counts as started even with a start code; monitor mode never.
  EXPECT_EQ(gEngineStarted, !gMonitorMode);
  DeleteEngine();  // its threads use the Network, which this test owns
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, EngineStartCodeTest,
    ::testing::Values(
        StartCase{"StaticAddress", false, false, 0, 0, "", 0},
        StartCase{"Dhcp", true, false, 0, 0, "", kStartDHCP},
        StartCase{"FirewallReplacesDhcp", true, true, 0, 0, "", kStartFirewall},
        StartCase{"FirewallAlone", false, true, 0, 0, "", kStartFirewall},
        StartCase{"DhcpWithHiddenOverride", true, false, 0, 0, "MAC_PARAMETER_=862\n", 0},
        StartCase{"DhcpWithOtherParameter", true, false, 0, 0, "MAC_PARAMETER_=861\n", kStartDHCP},
        StartCase{"DhcpInSupervisor", true, false, 1, 0, "", 0},
        StartCase{"MonitorModeSkipsChecks", true, true, 0, 2, "MONITOR_=1\n", 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// This receiver's own site row in the test cluster: an active site under a
// MAC and account of the test's own, heard `heardSecondsAgo` ago (-1:
// never), and the ini that starts the receiver on it with `account`.
struct OwnSite {
  OwnSite(const dbtest::ClusterLogin& login, int heardSecondsAgo)
      : identity(dbtest::NextIdentity(login)) {
    std::snprintf(account, sizeof account, "%04X", identity.account);
    std::snprintf(cityText, sizeof cityText, "%04X", identity.city);
    dbtest::SubscriberRow row;
    row.mac = identity.macText;
    row.city = row.csid = identity.city;
    row.account = account;
    row.status = 101;
    row.siteType = 101;
    row.heardSecondsAgo = heardSecondsAgo;
    dbtest::AddSubscriber(login, row);
  }
  void WriteIni(const testsupport::TempHome& home, std::uint16_t asked,
                const std::string& extraLines) const {
    testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\nPCSLISTEN_IP_=127.0.0.1\nPCSLISTEN_PORT_=" +
                               std::to_string(testsupport::FreeLoopbackPort()) +
                               "\nSTARTUP_WAIT_=500\nOVLPCITY_=" + cityText + "\nOVLPCS_=" +
                               cityText + "\nOVLPACCOUNT_=" + std::to_string(asked) + "\n" +
                               extraLines);
  }

  dbtest::TestIdentity identity;
  char account[5] = {};
  char cityText[5] = {};
};

// A receiver whose MAC's site row holds another account (another receiver
// on this machine) does not start: the code is "Receiver Account already in
// use." and the text the hosts show names both accounts. The refused start
// writes nothing into that row: no check-in (address, last heard), no
// installer key of its own, which stays in its ini file.
TEST(EngineOwnSiteTest, SiteRowOfAnotherAccountEndsTheStartNamingBothAndWritesNothing) {
  testsupport::TempHome home;
  testsupport::EngineGlobalsGuard globals;
  testsupport::WriteTestInstallConf(home.Etc());
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  dbtest::StoreProtectedParams(login);
  const OwnSite site(login, -1);
  const dbtest::TestIdentity& identity = site.identity;
  const char* account = site.account;

  const std::uint16_t other = static_cast<std::uint16_t>(identity.account ^ 0x8000);
  SupervisorFlag = 0;
  RunMode = 0;
  site.WriteIni(home, other, "OVLINSTALLKEY_=1234567890\n");
  ConfigFile location(IniNameForRole(0));
  enginetest::FakeAdapters source({identity.macText});
  FakeFirewallState firewallState;
  FakeFirewallBackend firewall(firewallState);
  Network network(source, firewall);

  EXPECT_EQ(StartEngine(), kStartAccountInUse);
  char otherText[5];
  std::snprintf(otherText, sizeof otherText, "%04X", other);
  const std::string prefix = std::to_string(identity.city) + "-" + std::to_string(identity.city) + "-";
  const std::string text = StartSettingError();
  EXPECT_NE(text.find(prefix + account), std::string::npos) << text;
  EXPECT_NE(text.find(prefix + otherText), std::string::npos) << text;
  DeleteEngine();  // joins every thread the start left running

  const auto rows = dbtest::QueryRows(
      login, std::string("SELECT coalesce(ip, 'none'), last_heard IS NULL, installer_key IS NULL ") +
                 "FROM zarn.sp_GetSiteInfoByMAC('" + identity.macText + "')");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"none", "1", "1"}))
      << "address, never heard, no installer key";
  EXPECT_NE(testsupport::ReadFile(home.Home() + "ZarnPC.ini").find("OVLINSTALLKEY_=1234567890"),
            std::string::npos);
}

// A start whose site registration waits on the database (a primary waiting
// for a synchronous standby that is gone; here another session holding the
// site's row) names that wait once, and its end.
TEST(EngineOwnSiteTest, RegistrationThatWaitsOnTheDatabaseIsNamedOnce) {
  testsupport::TempHome home;
  testsupport::EngineGlobalsGuard globals;
  testsupport::WriteTestInstallConf(home.Etc());
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  dbtest::StoreProtectedParams(login);
  const OwnSite site(login, 0);
  const dbtest::TestIdentity& identity = site.identity;
  SupervisorFlag = 0;
  RunMode = 0;
  site.WriteIni(home, identity.account, "");
  ConfigFile location(IniNameForRole(0));
  enginetest::FakeAdapters source({identity.macText});
  FakeFirewallState firewallState;
  FakeFirewallBackend firewall(firewallState);
  Network network(source, firewall);
  EngineTiming timing;
  timing.siteWaitNamedMs = 200;
  UseEngineTiming(timing);

  dbtest::OpenTransaction hold(
      login, "SELECT zarn.test_backdate_last_heard('" + std::string(identity.macText) + "', 0)");
  ASSERT_TRUE(hold.Ran());
  platform::CaptureSink sink;
  const auto named = [&sink] {
    std::vector<std::string> lines;
    for (const std::string& text : sink.ServiceTexts()) {
      if (text.find("registration of this receiver's site") != std::string::npos) lines.push_back(text);
    }
    return lines;
  };
  // The row is held until the wait is named, however long the start takes
  // to reach the registration.
  std::thread release([&hold, &named] {
    testsupport::WaitUntil([&named] { return !named().empty(); }, std::chrono::seconds(60));
    hold.End();
  });
  platform::SetServiceTextSink(&sink);
  const int code = StartEngine();
  platform::SetServiceTextSink(nullptr);
  release.join();
  EXPECT_EQ(code, 0);
  const std::vector<std::string> lines = named();
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(sink.ServiceTexts());
  EXPECT_EQ(lines[0].rfind("Engine: The registration of this receiver's site has waited ", 0), 0u)
      << lines[0];
  EXPECT_NE(lines[0].find(" s for the database \"" + login.dsn + "\""), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Engine: The registration of this receiver's site ended after ", 0), 0u)
      << lines[1];
  DeleteEngine();
  UseEngineTiming({});
}

}  // namespace
