#include <csignal>
#include <filesystem>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/service/ChildProcess.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/FreePort.h"
#include "tests/support/HeldPort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = fd_ >= 0 && path.size() < sizeof address.sun_path &&
             ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  // The next message, or "" when none comes for a long while.
  std::string Next() {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, 30000) <= 0) return "";
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Each real service program under a test-made notification socket: it
// reports READY=1 once started, survives SIGHUP with an engine restart, and on
// SIGTERM or SIGINT reports STOPPING=1, logs its stop line once and exits 0.
TEST(ServiceProcessTest, StartsRestartsOnHangupAndStopsOnceOnTermOrInt) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  const struct {
    const char* program;
    const char* ini;
    std::string name;
    int stopSignal;
  } cases[] = {
      {ZARN_SVC_BINARY, "ZarnPC.ini", "SVCZarnPC", SIGTERM},
      {ZARN_SVC_BINARY, "ZarnPC.ini", "SVCZarnPC", SIGINT},
      {ZARN_SUPV_BINARY, "ZarnPCSUPV.ini", "SUPVZarnPC", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " stopped by signal " + std::to_string(c.stopSignal));
    testsupport::TempHome home;
    // Address checks of the host machine must not decide this test's start;
    // no supervision pass runs during it (the start-up wait).
    const int port = testsupport::FreeLoopbackPort();
    testsupport::WriteFile(home.Home() + c.ini,
                           "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nPCSLISTEN_IP_=127.0.0.1\r\n"
                           "PCSLISTEN_PORT_=" + std::to_string(port) +
                               "\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
                               "AUTOLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) +
                               "\r\n");
    testsupport::WriteTestInstallConf(home.Etc());
    dbtest::StoreProtectedParams(dbtest::TestCluster());
    NotifySocket notify(home.Etc() + "notify");
    ASSERT_TRUE(notify.Bound());

    ChildProcess service({c.program}, {"NOTIFY_SOCKET=" + home.Etc() + "notify"});
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(service.WaitForOutput(c.name + " started up!\n")) << service.Output();
    EXPECT_EQ(notify.Next(), "READY=1");
    // The receiver says where it really listens; the supervisor takes no
    // communicators.
    const bool receiver = c.program == std::string(ZARN_SVC_BINARY);
    const std::string listening = "communicators: TCP 127.0.0.1:" + std::to_string(port) + "\n";
    EXPECT_EQ(service.Output().find(listening) != std::string::npos, receiver) << service.Output();

    // The restart is reported as the start was: where it listens, the
    // status link and the start line, after the restarting line.
    service.Signal(SIGHUP);
    ASSERT_TRUE(service.WaitForOutput(c.name + " restarting\n")) << service.Output();
    EXPECT_EQ(notify.Next(), "RELOADING=1");
    EXPECT_EQ(notify.Next(), "READY=1");
    const std::size_t restarted = service.Output().find(c.name + " restarting\n");
    ASSERT_TRUE(service.WaitForOutputAfter(restarted, c.name + " started up!\n")) << service.Output();
    const std::string afterRestart = service.Output().substr(restarted);
    EXPECT_EQ(afterRestart.find(listening) != std::string::npos, receiver) << afterRestart;
    EXPECT_NE(afterRestart.find("status link: TCP 127.0.0.1:"), std::string::npos) << afterRestart;

    service.Signal(c.stopSignal);
    EXPECT_EQ(service.Finish(), 0) << service.Output();
    EXPECT_EQ(notify.Next(), "STOPPING=1");
    const std::string stopped = c.name + " stopped!\n";
    EXPECT_EQ(testsupport::CountOf(service.Output(), c.name + " stopped!"), 1u) << service.Output();
    EXPECT_EQ(service.Output().rfind(stopped), service.Output().size() - stopped.size())
        << service.Output();
  }
}

}  // namespace

namespace {

// A SIGHUP whose restart leaves no communicator listener (the listening
// address no longer parses) ends the service with exit code 1 and the
// fatal line naming the setting, so that systemd restarts it or reports it
// failed, rather than running on without a listener.
TEST(ServiceProcessTest, FailedRestartOnHangupEndsTheServiceNamingWhy) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  testsupport::TempHome home;
  const std::string settings =
      "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
      "AUTOLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) +
      "\r\nPCSLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) + "\r\n";
  testsupport::WriteFile(home.Home() + "ZarnPC.ini", settings + "PCSLISTEN_IP_=127.0.0.1\r\n");
  testsupport::WriteTestInstallConf(home.Etc());
  dbtest::StoreProtectedParams(dbtest::TestCluster());
  NotifySocket notify(home.Etc() + "notify");
  ASSERT_TRUE(notify.Bound());

  ChildProcess service({ZARN_SVC_BINARY}, {"NOTIFY_SOCKET=" + home.Etc() + "notify"});
  ASSERT_TRUE(service.Started());
  ASSERT_TRUE(service.WaitForOutput("SVCZarnPC started up!\n")) << service.Output();
  EXPECT_EQ(notify.Next(), "READY=1");

  testsupport::WriteFile(home.Home() + "ZarnPC.ini", settings + "PCSLISTEN_IP_=10.0.0\r\n");
  service.Signal(SIGHUP);
  EXPECT_EQ(service.Finish(), 1) << service.Output();
  const std::string fatal =
      "SVCZarn Service Application Fatal Error -  PCSLISTEN_IP_ \"10.0.0\" is not an IPv4 address";
  EXPECT_NE(service.Output().find(fatal, service.Output().find("SVCZarnPC restarting\n")),
            std::string::npos)
      << service.Output();
  EXPECT_EQ(notify.Next(), "RELOADING=1");
  EXPECT_EQ(notify.Next().rfind("STATUS=" + fatal, 0), 0u);
  EXPECT_EQ(notify.Next(), "STOPPING=1");
  EXPECT_EQ(service.Output().find("stopped!"), std::string::npos) << service.Output();
}

// A communicator port that another program holds ends the start: a line
// naming the address and the reason, then the fatal line naming the port
// and the program that holds it (here one this account can see).
TEST(ServiceProcessTest, PortHeldByAnotherProgramNamesItInTheFatalLine) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  testsupport::HeldPort held("zarn-holder");
  ASSERT_NE(held.Port(), 0);
  testsupport::TempHome home;
  const std::string port = std::to_string(held.Port());
  testsupport::WriteFile(home.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nSTARTUP_WAIT_=500\r\n"
                         "PCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" + port +
                             "\r\nAUTOLISTEN_IP_=127.0.0.1\r\nAUTOLISTEN_PORT_=" +
                             std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  testsupport::WriteTestInstallConf(home.Etc());
  dbtest::StoreProtectedParams(dbtest::TestCluster());
  ChildProcess service({ZARN_SVC_BINARY}, {});
  ASSERT_TRUE(service.Started());
  EXPECT_EQ(service.Finish(), 1) << service.Output();
  const std::string said = "PCS: Not listening on TCP 127.0.0.1:" + port + ": port in use\n";
  const std::string fatal = "SVCZarn Service Application Fatal Error -  Port " + port +
                            " is held by another program: zarn-holder (pid " +
                            std::to_string(held.Pid()) + ")\n";
  const std::size_t at = service.Output().find(said);
  EXPECT_NE(at, std::string::npos) << service.Output();
  EXPECT_NE(service.Output().find(fatal, at), std::string::npos) << service.Output();
  EXPECT_EQ(service.Output().find("IIS"), std::string::npos) << service.Output();
}

// The receiver and the supervisor on one program folder each keep their own
// alarm journal, as each has its own ini file: both take theirs, and the
// second started refuses nothing for want of it.
TEST(ServiceProcessTest, BothRolesOnOneProgramFolderKeepJournalsOfTheirOwn) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  testsupport::TempHome home;
  testsupport::WriteTestInstallConf(home.Etc());
  dbtest::StoreProtectedParams(dbtest::TestCluster());
  for (const char* ini : {"ZarnPC.ini", "ZarnPCSUPV.ini"}) {
    testsupport::WriteFile(
        home.Home() + ini,
        "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nPCSLISTEN_IP_=127.0.0.1\r\nPCSLISTEN_PORT_=" +
            std::to_string(testsupport::FreeLoopbackPort()) +
            "\r\nSTARTUP_WAIT_=500\r\nAUTOLISTEN_IP_=127.0.0.1\r\nAUTOLISTEN_PORT_=" +
            std::to_string(testsupport::FreeLoopbackPort()) +
            "\r\nPCSCONTROL_SERVER_IP_=127.0.0.1\r\nPCSCONTROL_SERVER_PORT_=" +
            std::to_string(testsupport::FreeLoopbackPort()) + "\r\n");
  }
  ChildProcess receiver({ZARN_SVC_BINARY}, {});
  ASSERT_TRUE(receiver.WaitForOutput("SVCZarnPC started up!\n")) << receiver.Output();
  ChildProcess supervisor({ZARN_SUPV_BINARY}, {});
  ASSERT_TRUE(supervisor.WaitForOutput("SUPVZarnPC started up!\n")) << supervisor.Output();
  for (const ChildProcess* service : {&receiver, &supervisor}) {
    EXPECT_EQ(service->Output().find("alarm journal"), std::string::npos) << service->Output();
  }
  EXPECT_TRUE(std::filesystem::exists(home.Home() + "AlarmQueue.journal"));
  EXPECT_TRUE(std::filesystem::exists(home.Home() + "AlarmQueueSUPV.journal"));
  receiver.Signal(SIGTERM);
  supervisor.Signal(SIGTERM);
  EXPECT_EQ(receiver.Finish(), 0) << receiver.Output();
  EXPECT_EQ(supervisor.Finish(), 0) << supervisor.Output();
}

// A start that fails (here: no installation file) logs the fatal line with
// the code's text and ends the process with exit code 1, never READY=1.
TEST(ServiceProcessTest, FailedStartEndsWithExitCode1) {
  testsupport::TempHome home;
  NotifySocket notify(home.Etc() + "notify");
  ASSERT_TRUE(notify.Bound());
  ChildProcess service({ZARN_SVC_BINARY}, {"NOTIFY_SOCKET=" + home.Etc() + "notify"});
  ASSERT_TRUE(service.Started());
  EXPECT_EQ(service.Finish(), 1) << service.Output();
  EXPECT_NE(service.Output().find("Error Starting Configuration File."), std::string::npos)
      << service.Output();
  EXPECT_NE(service.Output().find(home.Etc() + "install.conf"), std::string::npos)
      << service.Output();
  EXPECT_EQ(service.Output().find("started up!"), std::string::npos) << service.Output();
}

// A program folder the service cannot use is a failed start even with the
// database answering: the fatal line with the configuration code's text,
// the folder and what is wrong with it, exit code 1 and no start-up line.
TEST(ServiceProcessTest, UnusableProgramFolderEndsTheStartNamingIt) {
  REQUIRE_TEST_CLUSTER(dbtest::TestCluster());
  testsupport::TempHome home;
  testsupport::WriteTestInstallConf(home.Etc());
  dbtest::StoreProtectedParams(dbtest::TestCluster());
  testsupport::WriteFile(home.Home() + "plain", "not a folder");
  const struct {
    std::string folder, text;
  } cases[] = {
      {home.Home() + "absent", "Program folder " + home.Home() + "absent/ is missing"},
      {home.Home() + "plain", "Program folder " + home.Home() + "plain/ is not a folder"},
  };
  for (const auto& c : cases) {
    ChildProcess service({ZARN_SVC_BINARY}, {"ZARNPC_HOME=" + c.folder});
    ASSERT_TRUE(service.Started());
    EXPECT_EQ(service.Finish(), 1) << service.Output();
    EXPECT_NE(service.Output().find(c.text), std::string::npos) << service.Output();
    EXPECT_NE(service.Output().find("Error Starting Configuration File."), std::string::npos)
        << service.Output();
    EXPECT_EQ(service.Output().find("started up!"), std::string::npos) << service.Output();
  }
}

}  // namespace
