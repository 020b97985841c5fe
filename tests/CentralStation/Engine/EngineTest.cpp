#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Alarms/CIDLookup.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Engine/EngineTiming.h"
#include "CentralStation/Engine/PortInUse.h"
#include "CentralStation/Listeners/PcsControlServer.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "CommonOVL/Proxy.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/QueryMaker.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/Language.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/Product.h"
#include "foundation/Trace.h"
#include "platform/Event.h"
#include "platform/ListeningSocket.h"
#include "platform/Sinks.h"
#include "platform/StoppableThread.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/CentralStation/support/HoldingHost.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FakeRedirector.h"
#include "tests/support/FreePort.h"
#include "tests/support/HeldPort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/SerialAutomation.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

// The ids of this process's threads.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return ids;
  while (const dirent* task = readdir(tasks)) {
    const std::string id = task->d_name;
    if (id != "." && id != "..") ids.insert(id);
  }
  closedir(tasks);
  return ids;
}

// The name of each thread of this process that is not in `before` (the
// main one, and those the test tools run, such as a sanitizer's).
std::vector<std::string> ThreadNamesBut(const std::set<std::string>& before) {
  std::vector<std::string> names;
  for (const std::string& id : ThreadIds()) {
    if (before.count(id) != 0) continue;
    std::string name = testsupport::ReadFile("/proc/self/task/" + id + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SupervisorFlag = 0;
    RunMode = 0;
    testsupport::WriteTestInstallConf(home_.Etc());
    WriteIni("");
    REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
    dbtest::StoreProtectedParams(dbtest::TestCluster());
  }
  void TearDown() override { DeleteEngine(); }

  // The communicator listener of a started engine takes a free loopback
  // port, so tests running side by side never meet; the start-up wait keeps
  // its supervision from taking the overdue rows that the supervision tests
  // of the shared cluster look for.
  void WriteIni(const std::string& body) {
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nPCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
                               std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\nSTARTUP_WAIT_=500\r\n" + body);
  }
  std::string Ini() const { return testsupport::ReadFile(home_.Home() + "ZarnPC.ini"); }

  testsupport::TempHome home_;
  testsupport::EngineGlobalsGuard globals_;  // what engine start sets, restored after its delete
};

TEST_F(EngineTest, IniWithoutOptionsStartsWithDefaultsAndWritesDirectModeBack) {
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(EnterpriseMode, 0);
  EXPECT_EQ(DirectMode, 0);
  EXPECT_TRUE(SecureKeyMode);
  EXPECT_TRUE(gEngineStarted);
  EXPECT_NE(EngineStartTime, 0);
  EXPECT_NE(Ini().find("DIRECT_MODE_=0"), std::string::npos) << Ini();
  ASSERT_NE(gpConfigMgmt, nullptr);
  EXPECT_STREQ(gpConfigMgmt->GetIniName(), "ZarnPC.ini");
  EXPECT_NE(gpProduct, nullptr);
  EXPECT_EQ(LanguageId.load(), 1033);
  EXPECT_TRUE(LanguageDllLoaded());
  ASSERT_NE(gpCIDLookup, nullptr);
  EXPECT_GT(gpCIDLookup->Count(), 0u);
}

TEST_F(EngineTest, MissingInstallationFileIsAStartFailureNamingIt) {
  std::remove((home_.Etc() + "install.conf").c_str());
  platform::CaptureSink sink;
  platform::SetServiceTextSink(&sink);
  EXPECT_EQ(StartEngine(), 2016);
  platform::SetServiceTextSink(nullptr);
  ASSERT_EQ(sink.ServiceTexts().size(), 1u);
  EXPECT_NE(sink.ServiceTexts()[0].find(home_.Etc() + "install.conf"), std::string::npos)
      << sink.ServiceTexts()[0];
  EXPECT_FALSE(gEngineStarted);
}

// The hosts show the code's whole text with the driver's first diagnostic
// in place of the code's text cut to 49 characters.
TEST_F(EngineTest, UnreachableDatabaseEndsTheStartBeforeTheOptions) {
  dbtest::StoreProtectedParams({"NoSuchDataSource", "nobody", "nothing"});
  WriteIni("DIRECT_MODE_=3\r\n");
  EXPECT_EQ(StartEngine(), 2012);
  const std::string reason = StartSettingError();
  EXPECT_EQ(reason.rfind("Network or database error. Unable to connect to DB: IM002: ", 0), 0u)
      << reason;
  EXPECT_NE(reason.find("Data source name not found"), std::string::npos) << reason;
  EXPECT_FALSE(gEngineStarted);
  EXPECT_EQ(EngineStartTime, 0);
  EXPECT_NE(Ini().find("DIRECT_MODE_=3"), std::string::npos) << Ini();  // options never read
  DeleteEngine();
  EXPECT_EQ(gpConfigMgmt, nullptr);
  EXPECT_EQ(gpNetwork, nullptr);
  QueryMaker::setDBValid(true);  // the failed test leaves the process-wide flag clear
}

TEST_F(EngineTest, KeyFragmentGoesIntoTheWorkingTableExceptInDirectMode1) {
  const InstallSettings install = testsupport::PatternInstallSettings();
  const struct {
    const char* ini;
    bool working;
  } cases[] = {{"DIRECT_MODE_=0\r\n", true}, {"DIRECT_MODE_=2\r\n", true}, {"DIRECT_MODE_=1\r\n", false}};
  for (const auto& c : cases) {
    WriteIni(c.ini);
    ASSERT_EQ(StartEngine(), 0);
    KeyTable table{};
    ASSERT_EQ(WorkingKeyTable(table), c.working) << c.ini;
    if (c.working) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data()) + kKeyFragmentOffset, 16),
                install.keyFragment);
    }
    DeleteEngine();
  }
}

TEST_F(EngineTest, OutOfRangeOptionsReadAsDefaults) {
  WriteIni(
      "ENTERPRISE_MODE_=7\r\nLOG_MAC_MODE_=600\r\nDIRECT_MODE_=3\r\nMAC_PARAMETER_=862\r\n"
      "SUB_SECURE_=0\r\nLOG_PCS_TRACE_=1\r\n");
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(EnterpriseMode, 0);
  EXPECT_EQ(MacLogMode, 0);
  EXPECT_EQ(DirectMode, 0);
  EXPECT_TRUE(HiddenOverride);
  EXPECT_FALSE(SecureKeyMode);
  EXPECT_TRUE(LogPcsTrace);
  ASSERT_NE(gpTrace, nullptr);
  EXPECT_TRUE(gpTrace->IsEnabled());
  EXPECT_NE(Ini().find("DIRECT_MODE_=0"), std::string::npos) << Ini();
}

TEST_F(EngineTest, MacLoggingOnlyInTheService) {
  const struct {
    int runMode;
    bool macLogging;
  } cases[] = {{0, true}, {2, false}};
  for (const auto& c : cases) {
    WriteIni("LOG_MAC_MODE_=461\r\nENTERPRISE_MODE_=2\r\nDIRECT_MODE_=2\r\n");
    RunMode = c.runMode;
    ASSERT_EQ(StartEngine(), 0);
    EXPECT_EQ(MacLogMode, 461);
    EXPECT_EQ(MacLogging, c.macLogging) << c.runMode;
    EXPECT_EQ(EnterpriseMode, 2);
    EXPECT_EQ(DirectMode, 2);
    DeleteEngine();
  }
}

TEST_F(EngineTest, SupervisorUsesItsOwnIni) {
  SupervisorFlag = 1;
  testsupport::WriteFile(home_.Home() + "ZarnPCSUPV.ini", "[NETWORKCFG]\r\nENTERPRISE_MODE_=1\r\n");
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_STREQ(gpConfigMgmt->GetIniName(), "ZarnPCSUPV.ini");
  EXPECT_EQ(EnterpriseMode, 1);
}

TEST_F(EngineTest, SecondStartCreatesNothingNew) {
  ASSERT_EQ(StartEngine(), 0);
  ConfigMgmt* config = gpConfigMgmt;
  clsTrace* trace = gpTrace;
  platform::Event* refresh = ConfigRefreshEvent;
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(gpConfigMgmt, config);
  EXPECT_EQ(gpTrace, trace);
  EXPECT_EQ(ConfigRefreshEvent, refresh);
}

// The network-service link holds the identity the dispatcher and its own
// site use, with all its digits; a direct mode leaves the receiver
// unregistered. The redirectors point at a closed loopback port.
TEST_F(EngineTest, NetworkServiceLinkHoldsTheIdentityAndDirectModeUnregisters) {
  const struct {
    const char* directMode;
    int registered;
  } cases[] = {{"0", 1}, {"2", 0}};
  for (const auto& c : cases) {
    WriteIni(std::string("DIRECT_MODE_=") + c.directMode +
             "\r\nOVLPCITY_=0012\r\nOVLPCS_=0034\r\nOVLPACCOUNT_=4660\r\n"
             "RECEIVER_NUMBER_=120\r\nGROUP_NUMBER_=2457\r\nOVLREGISTERED_=1\r\n"
             "REDIRECTOR_1_1=127.0.0.1:0;localhost:0\r\nWEBPORT_=" +
             std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
    ASSERT_EQ(StartEngine(), 0) << c.directMode;
    ASSERT_NE(gpOrvalinkCS, nullptr);
    ASSERT_NE(gpProxyProtocol, nullptr);
    const ReceiverIdentity id = gpCentralStation->Settings().Identity();
    EXPECT_EQ(id.city, 0x12);
    EXPECT_EQ(id.receiverNumber, 120);
    EXPECT_EQ(id.groupNumber, 2457);
    EXPECT_EQ(gpOrvalinkCS->Settings().GetRegistered(), c.registered) << c.directMode;
    EXPECT_NE(Ini().find("OVLREGISTERED_=" + std::to_string(c.registered)), std::string::npos);
    DeleteEngine();
    EXPECT_EQ(gpOrvalinkCS, nullptr);
    EXPECT_EQ(gpProxyProtocol, nullptr);
  }
}

TEST_F(EngineTest, StartStopRestartDeleteCycle) {
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_NE(ConfigRefreshEvent, nullptr);
  EXPECT_FALSE(ConfigRefreshEvent->IsSet());
  StopEngine();
  EXPECT_FALSE(gEngineStarted);
  RestartEngine();
  EXPECT_TRUE(gEngineStarted);
  RefreshEngineConfig();
  StopEngine();
  DeleteEngine();
  EXPECT_EQ(gpConfigMgmt, nullptr);
  EXPECT_EQ(gpProduct, nullptr);
  EXPECT_EQ(gpCIDLookup, nullptr);
  EXPECT_FALSE(LanguageDllLoaded());
  EXPECT_EQ(gpTrace, nullptr);
  EXPECT_EQ(ConfigRefreshEvent, nullptr);
  EXPECT_FALSE(gEngineStarted);
  DeleteEngine();  // a second delete finds nothing to free
  ASSERT_EQ(StartEngine(), 0);  // and the engine can be built again
}

// Every thread the engine starts has a name of its own, so that `top -H`,
// `ps -L` and a debugger tell them apart; none keeps the program's name.
TEST_F(EngineTest, EveryThreadOfTheEngineIsNamed) {
  // A thread made and ended first: a sanitizer's own thread, which starts
  // with the process's first thread, is there before the engine's.
  std::thread([] {}).join();
  const std::set<std::string> before = ThreadIds();
  ASSERT_EQ(StartEngine(), 0);
  std::string program = testsupport::ReadFile("/proc/self/comm");
  if (!program.empty() && program.back() == '\n') program.pop_back();
  // A worker names itself as it begins, so one the engine (or a tester's
  // timer) has only just made may still show the program's name: the
  // names are read once every new thread has had that turn.
  std::vector<std::string> names;
  testsupport::WaitUntil(
      [&] {
        names = ThreadNamesBut(before);
        return std::find(names.begin(), names.end(), program) == names.end();
      });
  EXPECT_GT(names.size(), 10u);
  for (const std::string& name : names) EXPECT_NE(name, program) << "a thread without a name";
  for (const char* part : {"CS Dispatcher", "PCS TCP Listen", "PCS Worker 16", "Status Server"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), part), names.end()) << part;
  }
}

using enginetest::HoldingHost;

// A restart after a stop that gave the dispatcher up (it still runs in its
// call) cannot bring it back: it fails and names the thread, so that the
// host ends rather than run a receiver that dispatches nothing. (The
// restart's own reload notice waits for the held notification: the
// restart runs aside, and the control server it starts after the
// dispatcher says when it has passed that start.)
TEST_F(EngineTest, RestartWhileTheGivenUpDispatcherRunsFailsNamingIt) {
  WriteIni("PCSCONTROL_SERVER_IP_=127.0.0.1\r\nPCSCONTROL_SERVER_PORT_=" +
           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  // Long enough for every other thread of the station to end in its stop:
  // the one given up is the dispatcher.
  EngineTiming timing;
  timing.station.joinLimitMs = 1000;
  UseEngineTiming(timing);
  ASSERT_EQ(StartEngine(), 0);
  ASSERT_NE(PcsControlServer::Instance(), nullptr);
  HoldingHost host;
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  ASSERT_TRUE(host.HoldDispatcherOf(*gpCentralStation.Get()))
      << "the dispatcher is held in the notification";
  StopEngine();
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore + 1);
  ASSERT_EQ(PcsControlServer::Instance()->BoundPort(), 0);

  std::future<int> restart = std::async(std::launch::async, [] { return RestartEngine(); });
  const bool passed =
      testsupport::WaitUntil([] { return PcsControlServer::Instance()->BoundPort() != 0; });
  host.release.Set();
  SetHostNotification(nullptr);
  ASSERT_TRUE(passed) << "the restart started the control server";
  EXPECT_EQ(restart.get(), kRestartIncomplete);
  EXPECT_NE(StartSettingError().find("the dispatcher thread"), std::string::npos)
      << StartSettingError();
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }));
  UseEngineTiming({});
}

// An automation mode change (the console's Auto Override) whose stop gave
// the dispatcher up (it still runs in its call) cannot start it again: the
// change is a failed restart, named and told to the host, so that the host
// ends rather than run a receiver that dispatches nothing.
TEST_F(EngineTest, AutomationModeChangeThatCannotStartTheDispatcherIsAFailedRestart) {
  RunMode = 1;  // the desktop engine, whose console has the Auto Override
  // No automation output, then the TCP server: the stop finds no server
  // thread to join (one may wait for the held notification as well).
  WriteIni("OVLCSFORMAT_=0\r\nAUTOLISTEN_IP_=127.0.0.1\r\nAUTOLISTEN_PORT_=" +
           std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  EngineTiming timing;
  timing.station.joinLimitMs = 1000;
  UseEngineTiming(timing);
  ASSERT_EQ(StartEngine(), 0);
  EXPECT_EQ(SetEngineAutomationMode(1), 0) << "a change that starts the dispatcher again";
  EXPECT_EQ(SetEngineAutomationMode(0), 0);
  HoldingHost host;
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  ASSERT_TRUE(host.HoldDispatcherOf(*gpCentralStation.Get()))
      << "the dispatcher is held in the notification";
  // The failure's notice waits for the held notification: the change runs
  // aside until its start has ended (the new mode stored before it, the
  // station marked started at its end) without the dispatcher.
  std::future<int> change = std::async(std::launch::async, [] { return SetEngineAutomationMode(1); });
  const bool started = testsupport::WaitUntil([] {
    return gpCentralStation->Settings().GetAutomationMode() == 1 && gpCentralStation->IsStarted();
  });
  host.release.Set();
  ASSERT_TRUE(started);
  EXPECT_EQ(change.get(), kRestartIncomplete);
  EXPECT_EQ(host.restartFailed.load(), kRestartIncomplete);
  EXPECT_NE(StartSettingError().find("the automation mode change's stop gave up the dispatcher"),
            std::string::npos)
      << StartSettingError();
  SetHostNotification(nullptr);
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }));
  UseEngineTiming({});
}

// How many session opens the redirector has seen.
std::size_t SessionOpens(const testsupport::FakeRedirector& redirector) {
  std::size_t opens = 0;
  for (const testsupport::ConnectRequest& request : redirector.Requests()) {
    opens += request.port == kProxySessionPort ? 1 : 0;
  }
  return opens;
}

// A serial automation, and a network service whose session port takes the
// session's connect and never answers it, with the proxy's own limits (30
// s for the reply). The console's Auto Override off and on again, and a
// restart (the service's SIGHUP), in the open's wait each leave a working
// dispatcher: the change and the restart succeed, the automation gets a
// line, the tick begins the session's open again.
TEST_F(EngineTest, AutoOverrideAndRestartWhileTheSessionOpenWaitsLeaveAWorkingDispatcher) {
  RunMode = 1;  // the desktop engine, whose console has the Auto Override
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  testsupport::FakeRedirector redirector([](const testsupport::ConnectRequest& request) {
    testsupport::ConnectReply reply;
    if (request.port == kProxySessionPort) reply.mode = testsupport::ReplyMode::kSilent;
    return reply;
  });
  testsupport::PseudoTerminal pty;
  pty.LinkAsComPort(1);
  const testsupport::SerialAutomation automation(pty);
  WriteIni("OVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSBAUD_=9600\r\nOVLCSRECEIVEMODE_=1\r\n"
           "OVLPCITY_=0012\r\nOVLPCS_=0034\r\nOVLPACCOUNT_=4660\r\nOVLREGISTERED_=1\r\n"
           "REDIRECTOR_1_1=127.0.0.1:0;localhost:0\r\nWEBPORT_=" +
           std::to_string(redirector.Port()) + "\r\n");
  ASSERT_EQ(StartEngine(), 0);
  constexpr std::chrono::seconds kStepLimit{60};
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SessionOpens(redirector) >= 1; }, kStepLimit));

  EXPECT_EQ(SetEngineAutomationMode(0), 0) << StartSettingError();
  EXPECT_EQ(RestoreEngineAutomationMode(), 0) << StartSettingError();
  EXPECT_EQ(gpCentralStation->Settings().GetAutomationMode(), 2);
  // The event alarms of the change ("Manual Mode Set", "Automation Mode
  // Set") reach the automation.
  std::size_t lines = automation.Count();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return automation.Count() > lines; }, kStepLimit));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return SessionOpens(redirector) >= 2; }, kStepLimit));

  StopEngine();
  lines = automation.Count();
  EXPECT_EQ(RestartEngine(), 0) << StartSettingError();
  gpCentralStation->SendAutomationTestAlarm();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return automation.Count() > lines; }, kStepLimit));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return SessionOpens(redirector) >= 3; }, kStepLimit));
  DeleteEngine();  // before the automation's and the service's ends go
}

TEST_F(EngineTest, DeleteWithoutStopAndBeforeStart) {
  DeleteEngine();
  ASSERT_EQ(StartEngine(), 0);
  DeleteEngine();
  EXPECT_EQ(gpConfigMgmt, nullptr);
}

// The process ends with the engine running, as when the toolkit exits on a
// display that went away: the engine is stopped and deleted once, while
// everything it uses is still there, before the static objects go, and
// the exit keeps its own code (no abort on the way).
TEST_F(EngineTest, ExitWithTheEngineRunningDeletesItOnceAndKeepsTheExitCode) {
  WriteIni("LOG_PCS_TRACE_=1\r\n");
  // Forked where it stands: the child has this test's program folder.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        if (StartEngine() != 0) std::_Exit(3);
        std::exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  GTEST_FLAG_SET(death_test_style, style);
  const std::string trace = testsupport::ReadFile(home_.Home() + "PCZarnTRC.log");
  EXPECT_NE(trace.find("Engine: started, code 0"), std::string::npos) << trace;
  EXPECT_EQ(testsupport::CountOf(trace, "Engine: deleted"), 1u) << trace;
}

// A delete that found a worker a stop gave up still running keeps the
// trace for it. The exit after that delete (the service's and the console's
// end) finds no engine to delete: "Engine: deleted" is traced once, whether
// the worker has ended by then or still runs.
TEST_F(EngineTest, AnExitAfterADeleteThatKeptTheTraceDeletesNothingAgain) {
  WriteIni("LOG_PCS_TRACE_=1\r\n");
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const bool workerEnded : {true, false}) {
    SCOPED_TRACE(workerEnded ? "the worker ended before the exit" : "the worker runs at the exit");
    std::remove((home_.Home() + "PCZarnTRC.log").c_str());
    EXPECT_EXIT(
        {
          if (StartEngine() != 0) std::_Exit(3);
          const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
          const auto release = std::make_shared<platform::Event>(true, false);
          platform::StoppableThread worker;
          worker.Start("held", [release](platform::StoppableThread::Control&) { release->Wait(60000); });
          if (worker.Stop(10)) std::_Exit(4);  // not given up
          DeleteEngine();
          if (workerEnded) {
            release->Set();
            if (!testsupport::WaitUntil([&] {
                  return platform::StoppableThread::GivenUpRunning() == givenUpBefore;
                })) {
              std::_Exit(5);
            }
          }
          std::exit(1);
        },
        ::testing::ExitedWithCode(1), "");
    const std::string trace = testsupport::ReadFile(home_.Home() + "PCZarnTRC.log");
    EXPECT_NE(trace.find("Engine: started, code 0"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("the process exits with the engine built"), std::string::npos) << trace;
    EXPECT_EQ(testsupport::CountOf(trace, "Engine: deleted"), 1u) << trace;
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(EngineTest, ControlCallsFromTwoThreadsAreSerialised) {
  ASSERT_EQ(StartEngine(), 0);
  std::thread other([] {
    for (int i = 0; i < 50; ++i) {
      StopEngine();
      RestartEngine();
    }
  });
  for (int i = 0; i < 50; ++i) {
    RefreshEngineConfig();
    StartEngine();
  }
  other.join();
  EXPECT_TRUE(gEngineStarted);
}

// A start whose communicator listener cannot listen fails, never a
// receiver that reports itself up while no communicator can reach it: a
// port in use is named with its address in a service text, and the program
// that holds it in place of the code's text; a listening address that is
// no address names the setting and its value in place of the code's text.
// Either way the status server's port of a receiver already running on the
// program folder stays in "MONITOR_PORT".
TEST_F(EngineTest, CommunicatorListenerFailureIsAFailedStartThatLeavesTheMonitorPort) {
  testsupport::HeldPort taken("zarn-holder");
  ASSERT_NE(taken.Port(), 0);
  const std::string port = std::to_string(taken.Port());
  const struct {
    std::string address;
    int port;
    int code;
    std::string text;  // in a service text
    std::string settingError;
  } cases[] = {
      {"127.0.0.1", taken.Port(), 2004, "127.0.0.1:" + port + ": port in use",
       "Port " + port + " is held by another program: zarn-holder (pid " +
           std::to_string(taken.Pid()) + ")"},
      {"10.0.0", testsupport::FreeLoopbackPort(), 2016, "",
       "PCSLISTEN_IP_ \"10.0.0\" is not an IPv4 address (communicators cannot connect)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nPCSLISTEN_IP_=" + c.address + "\r\nPCSLISTEN_PORT_=" +
                               std::to_string(c.port) + "\r\nSTARTUP_WAIT_=500\r\nMONITOR_PORT=4321\r\n");
    platform::CaptureSink sink;
    platform::SetServiceTextSink(&sink);
    EXPECT_EQ(StartEngine(), c.code);
    platform::SetServiceTextSink(nullptr);
    EXPECT_EQ(StartSettingError(), c.settingError);
    DeleteEngine();
    bool named = c.text.empty();
    for (const std::string& text : sink.ServiceTexts()) named = named || text.find(c.text) != std::string::npos;
    EXPECT_TRUE(named) << "a service text names " << c.text;
    EXPECT_NE(Ini().find("MONITOR_PORT=4321\r\n"), std::string::npos) << Ini();
  }
}

// A second receiver on this machine finds the control server's port taken:
// it runs without its control server, and a start text says so with the
// address, not only a trace line.
TEST_F(EngineTest, ControlServerPortInUseIsNamedInAStartText) {
  platform::ListeningSocket taken;
  ASSERT_EQ(taken.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  ASSERT_TRUE(taken.Listen(1));
  WriteIni("PCSCONTROL_SERVER_IP_=127.0.0.1\r\nPCSCONTROL_SERVER_PORT_=" +
           std::to_string(taken.Port()) + "\r\n");
  platform::CaptureSink sink;
  platform::SetServiceTextSink(&sink);
  EXPECT_EQ(StartEngine(), 0);
  platform::SetServiceTextSink(nullptr);
  ASSERT_NE(PcsControlServer::Instance(), nullptr);
  EXPECT_EQ(PcsControlServer::Instance()->BoundPort(), 0);
  const std::string text =
      "Control server not listening on TCP 127.0.0.1:" + std::to_string(taken.Port());
  bool named = false;
  for (const std::string& t : sink.ServiceTexts()) named = named || t.find(text) != std::string::npos;
  EXPECT_TRUE(named) << "a service text says: " << text;
}

// A reload reads the ini file into every object in place, the control
// server's address among them, and restarts nothing.
TEST_F(EngineTest, RefreshReloadsTheControlServerSettings) {
  ASSERT_EQ(StartEngine(), 0);
  PcsControlServer* server = PcsControlServer::Instance();
  ASSERT_NE(server, nullptr);
  ConfigFile config;
  config.WriteInteger(kKeyPcsControlServerPort, 7788);
  config.WriteString(kKeyPcsControlServerIp, "127.0.0.1", 9);
  RefreshEngineConfig();
  EXPECT_EQ(PcsControlServer::Instance(), server);
  EXPECT_EQ(server->GetPort(), 7788);
  EXPECT_EQ(server->GetIP(), "127.0.0.1");
}

}  // namespace

// The text of a port that another program holds names at most three of its
// holders (their command names shown printable) and counts the rest; with
// none that this account can see, it says so and what can see them.
TEST(PortInUseTextTest, NamesWhatHoldsThePort) {
  using platform::PortHolder;
  const struct {
    std::vector<PortHolder> holders;
    std::string text;
  } cases[] = {
      {{{812, "nginx"}}, "Port 80 is held by another program: nginx (pid 812)"},
      {{{812, "nginx"}, {813, "nginx"}, {814, "nginx"}, {815, "nginx"}, {900, "x"}},
       "Port 80 is held by another program: nginx (pid 812), nginx (pid 813), nginx (pid 814) "
       "and 2 more"},
      {{{77, "bad\x1b[2Jname"}}, "Port 80 is held by another program: bad?[2Jname (pid 77)"},
      {{},
       "Port 80 is held by another program, which this account cannot see (run as root, ss "
       "-ltnup names it)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PortInUseText(80, c.holders), c.text);
}
