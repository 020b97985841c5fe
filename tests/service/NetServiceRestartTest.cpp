// The whole receiver with the network service across a crash: the fake
// redirector takes the request link and the session, and the test plays
// the service on the session.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommonOVLCrypto/KeyTables.h"
#include "tests/CentralStation/support/TestTraffic.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/service/ChildProcess.h"
#include "tests/service/NetServiceIni.h"
#include "tests/support/FakeRedirector.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testcomm::AutomationClient;

constexpr std::uint16_t kCsid = 0x0072;
constexpr std::uint16_t kSequence = 302;
constexpr std::chrono::seconds kStepLimit{60};  // a start and a session, on a loaded machine

void PutBE16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

// The service's alarm message (the 24-byte header and the 41-byte body) of
// sequence kSequence for `id`: Contact ID E131 with the sequence in the
// group and zone, so that its automation line has the key
// AlarmKey(account, kSequence).
std::vector<std::uint8_t> ServiceAlarm(const dbtest::TestIdentity& id) {
  std::vector<std::uint8_t> m(24 + 41, 0);
  std::memcpy(m.data(), "MSGTep", 6);
  m[6] = 18;
  m[20] = 41;
  std::uint8_t* body = m.data() + 24;
  PutBE16(body, 0x8101);
  for (const std::size_t at : {2u, 12u}) {
    PutBE16(body + at, id.city);
    PutBE16(body + at + 2, kCsid);
    PutBE16(body + at + 4, id.account);
  }
  PutBE16(body + 8, kSequence);
  const std::uint8_t event[] = {0x11, 0x31, kSequence >> 8, kSequence & 0xFF, 0xB0};
  std::memcpy(body + 18, event, sizeof event);
  return m;
}

bool HasLine(AutomationClient& automation, const std::string& key) {
  for (const std::string& line : automation.Lines()) {
    if (testcomm::KeyOfLine(line) == key) return true;
  }
  return false;
}

// The session the receiver opens next, once its start message has arrived;
// -1 when none came.
int TakeStartedSession(testsupport::FakeRedirector& redirector) {
  int session = -1;
  testsupport::WaitUntil([&] { return (session = redirector.TakeSession()) >= 0; }, kStepLimit);
  std::vector<std::uint8_t> start;
  if (session >= 0 && (!testsupport::ReadDataFrame(session, start) || start.size() != 20 ||
                       start[6] != 16)) {
    ::close(session);
    return -1;
  }
  return session;
}

// The service's alarm is with the automation, not yet acknowledged, when
// the receiver is killed. At the next start it waits for the automation,
// which connects only after the automation server is up, and goes to it;
// its acknowledgement waits for the session, which opens once the
// automation is there, and goes back to the service as delivered.
TEST(ServiceNetServiceTest, AlarmInFlightAtACrashReachesTheAutomationAndTheServiceHearsItsAck) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  // The redirector's cipher is the receiver's: the test installation's.
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  testsupport::FakeRedirector redirector;
  const dbtest::TestIdentity id = dbtest::NextIdentity(login);
  const int automationPort = testsupport::FreeLoopbackPort();
  testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                         servicetest::NetServiceIni(id, kCsid, redirector.Port(),
                                                    "AUTOLISTEN_IP_=127.0.0.1\r\nAUTOLISTEN_PORT_=" +
                                                        std::to_string(automationPort) +
                                                        "\r\nOVLCSFORMAT_=1\r\n"));
  testsupport::WriteTestInstallConf(home.Etc());
  dbtest::StoreProtectedParams(login);
  const std::string key = testcomm::AlarmKey(id.account, kSequence);
  // The receiver's own adapter has a MAC of this test's own, so that its
  // site row is no other test's receiver's.
  const std::vector<std::string> adapter{
      "LD_PRELOAD=" ZARN_FAKE_ADAPTER,
      "ZARNPC_TEST_ADAPTER=0e" + std::string(id.macText + 2) + ",127.0.0.1"};
  const std::string tracePath = home.Home() + "PCZarnTRC.log";
  auto traced = [&](const std::string& text) {
    return testsupport::ReadFile(tracePath).find(text) != std::string::npos;
  };
  // The end of the receiver's trace, to show a failure.
  auto traceTail = [&] {
    const std::string trace = testsupport::ReadFile(tracePath);
    return trace.substr(trace.size() > 4000 ? trace.size() - 4000 : 0);
  };

  {
    ChildProcess service({ZARN_SVC_BINARY}, adapter);
    ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
    AutomationClient automation(automationPort);
    const int session = TakeStartedSession(redirector);
    ASSERT_GE(session, 0) << traceTail();
    automation.SetAnswer(AutomationClient::kNak);
    ASSERT_TRUE(testsupport::SendDataFrame(session, ServiceAlarm(id)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return HasLine(automation, key); }, kStepLimit));
    // Queued means kept in the journal.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return traced(", seq:" + std::to_string(kSequence)); }, kStepLimit));
    service.Signal(SIGKILL);
    service.Finish();
    ::close(session);
  }

  ::unlink(tracePath.c_str());
  ChildProcess service({ZARN_SVC_BINARY}, adapter);
  ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return traced("AlarmJournal restored"); }))
      << traceTail();
  // The automation server has started, and found no client, before the
  // automation connects.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return traced("AutoIP: SetMASConnectStatus Invalid Socket."); }, kStepLimit));
  AutomationClient automation(automationPort);
  EXPECT_TRUE(testsupport::WaitUntil([&] { return HasLine(automation, key); }, kStepLimit))
      << traceTail();
  const int session = TakeStartedSession(redirector);
  ASSERT_GE(session, 0) << traceTail();
  std::vector<std::uint8_t> ack;
  ASSERT_TRUE(testsupport::ReadDataFrame(session, ack));
  ::close(session);
  ASSERT_EQ(ack.size(), 65u);
  EXPECT_EQ(ack[6], 18);
  EXPECT_EQ(ack[24], 0x01);  // the acknowledgement form
  EXPECT_EQ(ack[25], 0x01);
  EXPECT_EQ((ack[24 + 8] << 8) | ack[24 + 9], kSequence);
  EXPECT_EQ(ack[24 + 26], 0) << "delivered";
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Finish(), 0) << service.Output();
}

}  // namespace
