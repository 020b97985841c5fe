#include "service/UnitInstaller.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/service/ChildProcess.h"
#include "tests/support/TempHome.h"

namespace {

// Records every command and answers with a preset exit status (0 unless told).
class FakeRunner final : public CommandRunner {
 public:
  int Run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    const auto found = status.find(argv.at(0) + " " + argv.at(1));
    return found != status.end() ? found->second : 0;
  }
  std::vector<std::vector<std::string>> commands;
  std::map<std::string, int> status;  // "program first-argument" -> exit status
};

const InstallPaths kPaths{"/opt/zarn pc/bin/SVCZarn", "/srv/zarn 100%/", "/etc/zarn$pc"};

TEST(UnitTextTest, EveryLineOfBothRoles) {
  const std::string receiver =
      "[Unit]\n"
      "Description=SVCZarnPC\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=\"/opt/zarn pc/bin/SVCZarn\"\n"
      "WorkingDirectory=/srv/zarn 100%%\n"
      "Environment=\"ZARNPC_HOME=/srv/zarn 100%%\"\n"
      "Environment=\"ZARNPC_ETC=/etc/zarn$pc\"\n"
      "User=zarnpc\n"
      "SupplementaryGroups=dialout\n"
      "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
      "LimitNOFILE=16384\n"
      "NoNewPrivileges=yes\n"
      "TimeoutStartSec=90\n"
      "TimeoutStopSec=30\n"
      "Restart=no\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  EXPECT_EQ(UnitText(kReceiverRole, kPaths), receiver);

  const std::string supervisor =
      "[Unit]\n"
      "Description=SUPVZarnPC\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "ExecStart=\"/usr/lib/zarnpc/SUPV$$Zarn %%i\"\n"
      "WorkingDirectory=/var/lib/zarnpc\n"
      "Environment=\"ZARNPC_HOME=/var/lib/zarnpc\"\n"
      "Environment=\"ZARNPC_ETC=/etc/zarnpc\"\n"
      "User=zarnpc\n"
      "SupplementaryGroups=dialout\n"
      "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
      "LimitNOFILE=16384\n"
      "NoNewPrivileges=yes\n"
      "TimeoutStartSec=90\n"
      "TimeoutStopSec=30\n"
      "Restart=no\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  EXPECT_EQ(UnitText(kSupervisorRole,
                     {"/usr/lib/zarnpc/SUPV$Zarn %i", "/var/lib/zarnpc/", "/etc/zarnpc/"}),
            supervisor);
}

TEST(UnitTextTest, PathsAUnitCannotCarryAreRefused) {
  const InstallPaths cases[] = {
      {"SVCZarn", "/var/lib/zarnpc", "/etc/zarnpc"},
      {"/opt/SVCZarn", "var/lib/zarnpc", "/etc/zarnpc"},
      {"/opt/SVCZarn", "/var/lib/zarnpc", ""},
      {"/opt/SVC\nExecStartPre=/bin/sh", "/var/lib/zarnpc", "/etc/zarnpc"},
      {"/opt/SVCZarn", "/var/lib/zarn\"pc", "/etc/zarnpc"},
      {"/opt/SVCZarn", "/var/lib/zarnpc", "/etc/zarn\\pc"},
  };
  for (const InstallPaths& paths : cases) {
    EXPECT_EQ(UnitText(kReceiverRole, paths), "") << paths.program << "|" << paths.home << "|"
                                                  << paths.etc;
  }
}

class UnitInstallerTest : public ::testing::Test {
 protected:
  std::string UnitDir() const { return home_.Etc() + "system"; }
  std::string UnitPath() const { return UnitDir() + "/SVCZarnPC.service"; }
  UnitInstaller Installer(bool silent) {
    return UnitInstaller(kReceiverRole, runner_, UnitDir(), silent, out_, err_);
  }
  void SetUp() override { std::filesystem::create_directories(UnitDir()); }

  testsupport::TempHome home_;
  FakeRunner runner_;
  std::ostringstream out_, err_;
};

using Commands = std::vector<std::vector<std::string>>;

TEST_F(UnitInstallerTest, InstallCreatesAMissingUserWritesTheUnitAndEnablesIt) {
  runner_.status["getent passwd"] = 2;
  ASSERT_EQ(Installer(false).Install(kPaths), 0) << err_.str();
  EXPECT_EQ(runner_.commands,
            (Commands{{"getent", "passwd", "zarnpc"},
                      {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                       "/srv/zarn 100%", "--shell", "/usr/sbin/nologin", "zarnpc"},
                      {"systemctl", "daemon-reload"},
                      {"systemctl", "enable", "SVCZarnPC.service"}}));
  EXPECT_EQ(testsupport::ReadFile(UnitPath()), UnitText(kReceiverRole, kPaths));
  struct stat st {};
  ASSERT_EQ(::stat(UnitPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(out_.str(),
            "Created the system user zarnpc\n"
            "Wrote " + UnitPath() + "\n"
            "SVCZarnPC installed and enabled; start it with: systemctl start SVCZarnPC\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(UnitInstallerTest, InstallKeepsAnExistingUserAndReplacesAnOldUnit) {
  testsupport::WriteFile(UnitPath(), "old");
  ASSERT_EQ(Installer(true).Install(kPaths), 0);
  EXPECT_EQ(runner_.commands, (Commands{{"getent", "passwd", "zarnpc"},
                                        {"systemctl", "daemon-reload"},
                                        {"systemctl", "enable", "SVCZarnPC.service"}}));
  EXPECT_EQ(testsupport::ReadFile(UnitPath()), UnitText(kReceiverRole, kPaths));
  EXPECT_EQ(out_.str() + err_.str(), "");
}

TEST_F(UnitInstallerTest, UninstallDisablesStopsRemovesAndReloads) {
  testsupport::WriteFile(UnitPath(), UnitText(kReceiverRole, kPaths));
  ASSERT_EQ(Installer(false).Uninstall(), 0) << err_.str();
  EXPECT_EQ(runner_.commands, (Commands{{"systemctl", "disable", "--now", "SVCZarnPC.service"},
                                        {"systemctl", "daemon-reload"}}));
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  EXPECT_EQ(out_.str(), "Removed " + UnitPath() + "\nSVCZarnPC stopped and uninstalled\n");
}

// Each failing step ends the action with 1 and says why, unless silent.
TEST_F(UnitInstallerTest, AFailingStepStopsAndIsReported) {
  const struct {
    bool install;
    const char* failing;
    int status;
    std::size_t commandsRun;
    const char* error;
  } cases[] = {
      {true, "getent passwd", 1, 1, "SVCZarnPC: INSTALL: could not look up the user zarnpc\n"},
      {true, "useradd --system", 4, 2,
       "SVCZarnPC: 'useradd --system --user-group --no-create-home --home-dir /srv/zarn 100% "
       "--shell /usr/sbin/nologin zarnpc' failed with exit code 4\n"},
      {true, "systemctl daemon-reload", 1, 3,
       "SVCZarnPC: 'systemctl daemon-reload' failed with exit code 1\n"},
      {true, "systemctl enable", -1, 4,
       "SVCZarnPC: 'systemctl enable SVCZarnPC.service' could not be run\n"},
      {false, "systemctl disable", 1, 1,
       "SVCZarnPC: 'systemctl disable --now SVCZarnPC.service' failed with exit code 1\n"},
  };
  for (const auto& c : cases) {
    for (const bool silent : {false, true}) {
      runner_ = FakeRunner();
      runner_.status["getent passwd"] = 2;
      runner_.status[c.failing] = c.status;
      out_.str("");
      err_.str("");
      testsupport::WriteFile(UnitPath(), "old");
      UnitInstaller installer = Installer(silent);
      EXPECT_EQ(c.install ? installer.Install(kPaths) : installer.Uninstall(), 1) << c.failing;
      EXPECT_EQ(runner_.commands.size(), c.commandsRun) << c.failing;
      EXPECT_EQ(err_.str(), silent ? "" : c.error) << c.failing;
      if (!c.install) {
        EXPECT_TRUE(std::filesystem::exists(UnitPath())) << c.failing;
      }
    }
  }
}

TEST_F(UnitInstallerTest, PathsThatCannotGoIntoAUnitFailBeforeAnyCommand) {
  EXPECT_EQ(Installer(false).Install({"bin/SVCZarn", "/srv", "/etc"}), 1);
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_NE(err_.str().find("SVCZarnPC: INSTALL: "), std::string::npos) << err_.str();
}

TEST_F(UnitInstallerTest, UnwritableUnitFolderFailsBeforeSystemctl) {
  UnitInstaller installer(kReceiverRole, runner_, home_.Etc() + "missing", false, out_, err_);
  EXPECT_EQ(installer.Install(kPaths), 1);
  EXPECT_EQ(runner_.commands, (Commands{{"getent", "passwd", "zarnpc"}}));
  EXPECT_EQ(err_.str(), "SVCZarnPC: INSTALL: could not write " + home_.Etc() +
                            "missing/SVCZarnPC.service\n");
}

TEST_F(UnitInstallerTest, UninstallWithoutAUnitFileFails) {
  EXPECT_EQ(Installer(false).Uninstall(), 1);
  EXPECT_EQ(runner_.commands.size(), 1u);
  EXPECT_NE(err_.str().find("could not remove " + UnitPath()), std::string::npos) << err_.str();
}

}  // namespace

namespace {

// systemd itself reads the unit INSTALL writes for a program in a folder with
// a blank and a '%' (it checks the program is there and executable).
TEST_F(UnitInstallerTest, WrittenUnitPassesSystemdVerify) {
  std::string output;
  ASSERT_EQ(RunToEnd({"systemd-analyze", "--version"}, output), 0)
      << "systemd-analyze (package systemd, which scripts/test installs) is needed";
  const std::string folder = home_.Home() + "zarn 100%";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(ZARN_SVC_BINARY, folder + "/SVCZarn");
  ASSERT_EQ(Installer(true).Install({folder + "/SVCZarn", folder, home_.Etc()}), 0);

  EXPECT_EQ(RunToEnd({"systemd-analyze", "verify", UnitPath()}, output), 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace

namespace {

// Arguments reach the command as they stand: no shell splits or expands them.
TEST(ExecRunnerTest, RunsFromTheArgumentVectorAndReturnsTheExitStatus) {
  ExecRunner runner(true);
  const struct {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"test", "a b;$(false)*", "=", "a b;$(false)*"}, 0},
      {{"test", "a", "=", "b"}, 1},
      {{"no-such-program-for-the-runner"}, 127},
      {{}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runner.Run(c.argv), c.status) << (c.argv.empty() ? "" : c.argv.back());
  }
}

}  // namespace
