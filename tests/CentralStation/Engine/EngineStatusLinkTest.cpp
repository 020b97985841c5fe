/*
 * Starts the engine in a temporary home against the test cluster and talks to its status server
 * through a StatusClient over loopback. The fixture writes an ini with a free listen port and a
 * start-up wait, stores the protected parameters, and deletes the engine after each test. PointAt
 * reads gpStatusMonitor, so it is called only after StartEngine has succeeded. The tests check the
 * reply fields, the commands that act on the network-service link and its ini flag, restarts asked
 * through the link and the refresh event together, and monitor mode.
 */
#include <cstring>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "CentralStation/Engine/Engine.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineEvents.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonSVCMonComm/SVCStatusHandler.h"
#include "CommonSVCMonComm/StatusClient.h"
#include "CommonSVCMonComm/StatusMonitor.h"
#include "foundation/ProcessRole.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FakeRedirector.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

class EngineStatusLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SupervisorFlag = 0;
    RunMode = 0;
    testsupport::WriteTestInstallConf(home_.Etc());
    // Lines end in CRLF; tests that add settings read this text back through Ini() and append to
    // it, so their lines also end in \r\n.
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nPCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
                               std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\nSTARTUP_WAIT_=500\r\n");
    REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
    dbtest::StoreProtectedParams(dbtest::TestCluster());
  }
  // Some tests delete the engine themselves first, so this second DeleteEngine must find nothing
  // left to stop.
  void TearDown() override { DeleteEngine(); }

  std::string Ini() const { return testsupport::ReadFile(home_.Home() + "ZarnPC.ini"); }

  // A client of this machine pointed at the engine's status server.
  void PointAt(StatusClient& client) const {
    client.SetHostIP("127.0.0.1");
    // The port is the one the status monitor bound, the same one the engine writes into the ini as
    // MONITOR_PORT.
    client.SetHostPort(static_cast<std::uint16_t>(gpStatusMonitor->GetPort()));
    client.SetTimeout(2);
  }

  testsupport::TempHome home_;
  testsupport::EngineGlobalsGuard globals_;
  // The client is built with the status-link entropy of the test's pattern install settings.
  const CryptProtectSVCMON::EntropyTable entropy_ =
      testsupport::PatternInstallSettings().statusLinkEntropy;
};

TEST_F(EngineStatusLinkTest, EngineAnswersOnTheBoundPortAndStopsAnsweringAtDelete) {
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_NE(gpStatusMonitor, nullptr);
  ASSERT_TRUE(gpStatusMonitor->IsListening());
  const int port = gpStatusMonitor->GetPort();
  EXPECT_NE(Ini().find("MONITOR_PORT=" + std::to_string(port) + "\r\n"), std::string::npos)
      << Ini();

  StatusClient client(entropy_);
  PointAt(client);
  // The first argument is the command's length: "CMD=STATUS;" has 11 characters; a positive result
  // means a reply came.
  ASSERT_GT(client.StartSession(11, "CMD=STATUS;"), 0);
  const ServiceStatus status = client.GetServiceStatus();
  EXPECT_EQ(status.ALARMPROCESSING, 1);
  EXPECT_EQ(status.CSFORMAT, 1);  // the TCP automation server, by default

  DeleteEngine();
  EXPECT_EQ(gpStatusMonitor, nullptr);
  // -1: with the status server gone, nothing answers on the port.
  EXPECT_EQ(client.StartSession(11, "CMD=STATUS;"), -1);
}

// The status reply carries the network-service link's registration, and
// "OVLREGISTER" queues a registration on it. Its redirector is a closed
// loopback port, so nothing is answered.
TEST_F(EngineStatusLinkTest, ReplyCarriesTheRegistrationAndRegisterQueuesOne) {
  // Appending keeps the fixture's listen port and start-up wait; WEBPORT_ is a fresh free port
  // where nothing listens.
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         Ini() + "OVLREGISTERED_=1\r\nOVLPACCOUNT_=4660\r\n"
                                 "REDIRECTOR_1_1=127.0.0.1:0;localhost:0\r\nWEBPORT_=" +
                             std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  ASSERT_EQ(StartEngine(), 0);
  StatusClient client(entropy_);
  PointAt(client);
  ASSERT_GT(client.StartSession(11, "CMD=STATUS;"), 0);
  ServiceStatus status = client.GetServiceStatus();
  EXPECT_EQ(status.OVLKREG, 1);
  // No answer has come yet: no result and no last good address.
  EXPECT_EQ(status.OVLKREGRESULT, -1);
  EXPECT_EQ(status.LASTGOODIP, 0u);

  ASSERT_GT(client.StartSession(16, "CMD=OVLREGISTER;"), 0);
  ASSERT_NE(gpOrvalinkCS, nullptr);
  // Registration runs on the link's own thread, so the test waits for it to become pending.
  EXPECT_TRUE(testsupport::WaitUntil([] { return gpOrvalinkCS->GetRegPending() == 1; }));
  EXPECT_EQ(gpOrvalinkCS->Settings().GetRegistered(), 0);
  // One message queued under 0x0004, the code the fake redirector in the next test looks for in a
  // registration's first two bytes.
  EXPECT_EQ(gpOrvalinkCS->QueuedCount(0x0004), 1u);
}

// "OVLUNREGISTER" leaves the service's link unregistered, in its reply and
// its ini file; "OVLSETPIN" gives the PIN that the next registration carries
// to the network service, which accepts every registration behind a fake
// redirector.
TEST_F(EngineStatusLinkTest, UnregisterAndPinActOnTheServicesLink) {
  testsupport::FakeRedirector redirector([](const testsupport::ConnectRequest& r) {
    testsupport::ConnectReply reply;
    const std::vector<std::uint8_t>& p = r.payload;
    // Anything shorter than 12 bytes, or not starting 00 04, gets the default reply.
    if (p.size() < 12 || p[0] != 0x00 || p[1] != 0x04) return reply;
    reply.replyKind = 3;  // the answer 0x8004, result 0, for the same identity
    // Bytes 2 to 7 of the request are echoed so the answer matches its identity.
    reply.payload = {0x80, 0x04, p[2], p[3], p[4], p[5], p[6], p[7], 0x00, 0x01, 0x00, 0x02, 0x00, 0x00};
    return reply;
  });
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         Ini() + "OVLREGISTERED_=1\r\nOVLPACCOUNT_=4660\r\n"
                                 "REDIRECTOR_1_1=127.0.0.1:0;localhost:0\r\nWEBPORT_=" +
                             std::to_string(redirector.Port()) + "\r\n");
  ASSERT_EQ(StartEngine(), 0);
  StatusClient client(entropy_);
  PointAt(client);
  ASSERT_GT(client.StartSession(11, "CMD=STATUS;"), 0);
  ASSERT_EQ(client.GetServiceStatus().OVLKREG, 1);

  // 19 counts "CMD=OVLUNREGISTER;" (18 characters) and the explicit trailing \0.
  ASSERT_GT(client.StartSession(19, "CMD=OVLUNREGISTER;\0"), 0);
  EXPECT_EQ(client.GetServiceStatus().OVLKREG, 0);
  EXPECT_NE(Ini().find("OVLREGISTERED_=0\r\n"), std::string::npos) << Ini();

  // The PINs of the registrations that reached the service, oldest first.
  const auto pins = [&] {
    std::vector<int> seen;
    for (const testsupport::ConnectRequest& r : redirector.Requests()) {
      const std::vector<std::uint8_t>& p = r.payload;
      // A registration is 34 bytes, 12 plus 22; its PIN is big-endian at bytes 32 and 33, so 4321
      // arrives as 0x10 0xE1.
      if (p.size() == 12 + 22 && p[0] == 0x00 && p[1] == 0x04) seen.push_back(p[32] << 8 | p[33]);
    }
    return seen;
  };
  const struct {
    const char* command;
    int pin;  // what the registration after it carries
  } cases[] = {{"CMD=OVLSETPIN(4321);", 4321}, {"CMD=OVLSETPIN(abc);", 4321},
               {"CMD=OVLSETPIN(70000);", 0}};
  for (const auto& c : cases) {
    // Counting first lets the wait below tell a new registration from the earlier ones.
    const std::size_t before = pins().size();
    // Commands differ in length, so the length comes from strlen.
    ASSERT_GT(client.StartSession(static_cast<int>(std::strlen(c.command)), c.command), 0);
    ASSERT_GT(client.StartSession(16, "CMD=OVLREGISTER;"), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
      return pins().size() > before && client.StartSession(11, "CMD=STATUS;") > 0 &&
             client.GetServiceStatus().OVLKREG == 1;
    })) << c.command;
    EXPECT_EQ(pins().back(), c.pin) << c.command;
  }
  EXPECT_NE(Ini().find("OVLREGISTERED_=1\r\n"), std::string::npos) << Ini();
}

TEST_F(EngineStatusLinkTest, RestartsFromLinkAndEventEndWithTheEngineStarted) {
  ASSERT_EQ(StartEngine(), 0);
  StatusClient client(entropy_);
  PointAt(client);
  // The reply waits for both restarts (each pauses a second).
  client.SetTimeout(10);
  // The session blocks until the restart is done, so it runs on its own thread while the event
  // asks for a second restart at the same moment.
  std::thread link([&] { EXPECT_GT(client.StartSession(15, "CMD=CFGREFRESH;"), 0); });
  ConfigRefreshEvent->Set();
  link.join();
  // The event is cleared once its restart has taken it.
  EXPECT_TRUE(testsupport::WaitUntil([] { return !ConfigRefreshEvent->IsSet(); }));
  // The event's restart may still be under way (on a slow machine it stops
  // the engine after the link's reply): the engine ends started.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    return gEngineStarted && client.StartSession(11, "CMD=STATUS;") > 0 &&
           client.GetServiceStatus().ALARMPROCESSING == 1;
  }));
}

TEST_F(EngineStatusLinkTest, DeleteDuringARestartFromTheLinkWaitsForIt) {
  ASSERT_EQ(StartEngine(), 0);
  StatusClient client(entropy_);
  PointAt(client);
  // The result is not checked: the delete may end the session before it replies.
  std::thread link([&] { client.StartSession(15, "CMD=CFGREFRESH;"); });
  ConfigRefreshEvent->Set();
  DeleteEngine();
  link.join();
  EXPECT_EQ(gpStatusMonitor, nullptr);
  EXPECT_FALSE(gEngineStarted);
}

TEST_F(EngineStatusLinkTest, MonitorModeMakesTheClientAndAServerThatDoesNotListen) {
  // RunMode 2 is the monitor mode that skips the host checks in the start-code tests.
  RunMode = 2;
  // The whole ini is replaced: no listen port, and MONITOR_PORT gives the port the status handler
  // is set to.
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nMONITOR_=1\r\nMONITOR_PORT=4321\r\n");
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_NE(gpStatusMonitor, nullptr);
  EXPECT_FALSE(gpStatusMonitor->IsListening());
  ASSERT_NE(gpSVCStatusHandler, nullptr);
  EXPECT_EQ(gpSVCStatusHandler->GetPort(), 4321);
  EXPECT_TRUE(gpSVCStatusHandler->PollStopped());
  DeleteEngine();
  EXPECT_EQ(gpSVCStatusHandler, nullptr);
}

}  // namespace
