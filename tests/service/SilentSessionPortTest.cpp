// The whole receiver with a serial automation while the network service's
// session port takes the session's connect and never answers it (the
// request link is answered): a restart (SIGHUP) in that wait leaves a
// receiver that dispatches, as with an answering session port.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommonOVL/ProxyFrames.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "tests/CentralStation/support/TestTraffic.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/service/ChildProcess.h"
#include "tests/service/NetServiceIni.h"
#include "tests/support/FakeRedirector.h"
#include "tests/support/InstallConf.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/SerialAutomation.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kCsid = 0x0072;

// Far above a line's way on a loaded machine, far below the proxy's 30-s
// wait for the session's reply, which the dispatcher waited out before.
constexpr std::chrono::seconds kLineLimit{10};
constexpr std::chrono::seconds kStepLimit{60};

std::size_t SessionOpens(const testsupport::FakeRedirector& redirector) {
  const std::vector<testsupport::ConnectRequest> requests = redirector.Requests();
  return static_cast<std::size_t>(std::count_if(
      requests.begin(), requests.end(),
      [](const testsupport::ConnectRequest& r) { return r.port == kProxySessionPort; }));
}

struct SessionPortCase {
  const char* name;
  bool silent;
};

void PrintTo(const SessionPortCase& c, std::ostream* os) { *os << c.name; }

class ServiceSessionPortTest : public ::testing::TestWithParam<SessionPortCase> {};

// With the session port silent as with one that answers, a SIGHUP while
// the session's open is under way restarts the engine: the service goes
// on, the restarted dispatcher's first line (its start event) reaches the
// serial automation within kLineLimit, its tick begins the session's open
// again, and a SIGTERM ends the service cleanly.
TEST_P(ServiceSessionPortTest, RestartInTheSessionOpenLeavesAWorkingDispatcher) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  const bool silent = GetParam().silent;
  testsupport::FakeRedirector redirector([silent](const testsupport::ConnectRequest& request) {
    testsupport::ConnectReply reply;
    if (silent && request.port == kProxySessionPort) reply.mode = testsupport::ReplyMode::kSilent;
    return reply;
  });
  testsupport::PseudoTerminal pty;
  pty.LinkAsComPort(1);
  const dbtest::TestIdentity id = dbtest::NextIdentity(login);
  testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                         servicetest::NetServiceIni(id, kCsid, redirector.Port(),
                                                    "OVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSBAUD_=9600\r\n"));
  testsupport::WriteTestInstallConf(home.Etc());
  dbtest::StoreProtectedParams(login);
  // The end of the receiver's trace, to show a failure.
  auto traceTail = [&] {
    const std::string trace = testsupport::ReadFile(home.Home() + "PCZarnTRC.log");
    return trace.substr(trace.size() > 4000 ? trace.size() - 4000 : 0);
  };

  // The adapter's MAC is this test's own, so that the receiver's site row
  // is no other test's receiver's.
  const std::vector<std::string> adapter{
      "LD_PRELOAD=" ZARN_FAKE_ADAPTER,
      "ZARNPC_TEST_ADAPTER=0e" + std::string(id.macText + 2) + ",127.0.0.1"};
  ChildProcess service({ZARN_SVC_BINARY}, adapter);
  ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
  testsupport::SerialAutomation automation(pty);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SessionOpens(redirector) >= 1; }, kStepLimit))
      << traceTail();

  const std::size_t opens = SessionOpens(redirector);
  const std::size_t lines = automation.Count();
  const Clock::time_point signalled = Clock::now();
  service.Signal(SIGHUP);
  ASSERT_TRUE(service.WaitForOutput("SVCZarnPC restarting")) << service.Output();
  const bool lineCame =
      testsupport::WaitUntil([&] { return automation.Count() > lines; }, kLineLimit);
  EXPECT_TRUE(lineCame) << service.Output() << traceTail();
  if (lineCame) {
    std::printf("%s: first line %lld ms after the SIGHUP\n", GetParam().name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           automation.Lines().at(lines).first - signalled)
                                           .count()));
  }
  EXPECT_TRUE(testsupport::WaitUntil([&] { return SessionOpens(redirector) > opens; }, kStepLimit))
      << "the restarted dispatcher's tick begins the session's open again";
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Finish(), 0) << service.Output();
}

INSTANTIATE_TEST_SUITE_P(SessionPorts, ServiceSessionPortTest,
                         ::testing::Values(SessionPortCase{"answering session port", false},
                                           SessionPortCase{"silent session port", true}),
                         [](const auto& info) { return info.param.silent ? "Silent" : "Answering"; });

}  // namespace
