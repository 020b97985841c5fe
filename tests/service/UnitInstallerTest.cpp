/*
 * Tests UnitText, which renders the systemd unit of a role from InstallPaths or returns an empty
 * string for paths it refuses. It also tests UnitInstaller, which runs the account and folder
 * commands through a CommandRunner, writes that text into a unit folder and asks systemctl to
 * reload and enable the unit, or to disable it. FakeRunner records each argument vector and
 * answers with a preset status. A test can so compare the full command sequence, built from
 * kFolderSteps with With, and make any step fail. The last tests hand a written unit to
 * systemd-analyze and run real programs through ExecRunner.
 */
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
  // Looks the status up by program and first argument only, so 'systemctl enable
  // SVCZarnPC.service' matches the key "systemctl enable". argv.at(1) needs two words, which every
  // command checked here has.
  int Run(const std::vector<std::string>& argv) override {
    commands.push_back(argv);
    const auto found = status.find(argv.at(0) + " " + argv.at(1));
    return found != status.end() ? found->second : 0;
  }
  std::vector<std::vector<std::string>> commands;
  std::map<std::string, int> status;  // "program first-argument" -> exit status
};

// Each path holds a character a unit treats specially: a blank in the program, '%' and a trailing
// slash in the home, and '$' in the configuration folder. No database place is given, which
// Install reports as no database server stored.
const InstallPaths kPaths{"/opt/zarn pc/bin/SVCZarn", "/srv/zarn 100%/", "/etc/zarn$pc"};

// The unit with the lines that vary between cases put in.
std::string ExpectedUnit(const std::string& name, const std::string& waitsFor,
                         const std::string& execStart, const std::string& home,
                         const std::string& etc, const std::string& folders) {
  // Takes the varying values already escaped as the unit must show them. Folder lines go between
  // SupplementaryGroups and AmbientCapabilities, and every other line is fixed.
  return "[Unit]\n"
         "Description=" + name + "\n"
         "Wants=" + waitsFor + "\n"
         "After=" + waitsFor + "\n"
         "StartLimitIntervalSec=600\n"
         "StartLimitBurst=20\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" + execStart + "\n"
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "WorkingDirectory=" + home + "\n"
         "Environment=\"ZARNPC_HOME=" + home + "\"\n"
         "Environment=\"ZARNPC_ETC=" + etc + "\"\n"
         "User=zarnpc\n"
         "Group=zarnpc\n"
         "SupplementaryGroups=dialout\n" +
         folders +
         "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
         "LimitNOFILE=16384\n"
         "NoNewPrivileges=yes\n"
         "UMask=0027\n"
         "ProtectSystem=strict\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "SystemCallErrorNumber=EPERM\n"
         "TimeoutStartSec=90\n"
         "TimeoutStopSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// Both roles; a database on this machine is waited for; the state and
// configuration folders systemd can make are named to it, another program
// folder is opened for writing; '%' and '$' stand for themselves.
TEST(UnitTextTest, EveryLineOfBothRoles) {
  // Receiver role: the program is quoted for its blank, the home loses its trailing slash and has
  // '%' doubled to '%%', and '$' stays single outside ExecStart. /srv is not below /var/lib, so
  // the home is opened with ReadWritePaths, while /etc/zarn$pc, one name below /etc, becomes a
  // ConfigurationDirectory.
  EXPECT_EQ(UnitText(kReceiverRole, kPaths),
            ExpectedUnit("SVCZarnPC", "network-online.target", "\"/opt/zarn pc/bin/SVCZarn\"",
                         "/srv/zarn 100%%", "/etc/zarn$pc",
                         "ReadWritePaths=\"/srv/zarn 100%%\"\n"
                         "ConfigurationDirectory=zarn$pc\n"
                         "ConfigurationDirectoryMode=2750\n"));
  // Only kThisMachine changes the unit: kNotStored and kElsewhere both wait for
  // network-online.target alone.
  for (const DatabasePlace place : {DatabasePlace::kNotStored, DatabasePlace::kElsewhere}) {
    InstallPaths paths = kPaths;
    paths.database = place;
    EXPECT_EQ(UnitText(kReceiverRole, paths), UnitText(kReceiverRole, kPaths));
  }
  // Supervisor role: in ExecStart '$' is doubled as well as '%', so neither $Zarn nor %i is
  // expanded. A home one name below /var/lib becomes StateDirectory=zarnpc, with no ReadWritePaths
  // line.
  EXPECT_EQ(UnitText(kSupervisorRole, {"/usr/lib/zarnpc/SUPV$Zarn %i", "/var/lib/zarnpc/",
                                       "/etc/zarnpc/", DatabasePlace::kThisMachine}),
            ExpectedUnit("SUPVZarnPC", "network-online.target postgresql.service",
                         "\"/usr/lib/zarnpc/SUPV$$Zarn %%i\"", "/var/lib/zarnpc", "/etc/zarnpc",
                         "StateDirectory=zarnpc\n"
                         "StateDirectoryMode=0750\n"
                         "ConfigurationDirectory=zarnpc\n"
                         "ConfigurationDirectoryMode=2750\n"));
  // Folders systemd cannot make (not one name below its base, or a blank in
  // the name) are left to INSTALL.
  for (const char* home : {"/var/lib", "/var/lib/a/../b", "/var/lib/zarn pc", "/var/library"}) {
    // These homes are /var/lib itself, a path with '..', a name with a blank and a sibling that
    // only shares the /var/lib prefix. Each gets ReadWritePaths instead.
    const std::string unit = UnitText(kReceiverRole, {"/usr/bin/SVCZarn", home, "/etc/zarnpc"});
    EXPECT_EQ(unit.find("StateDirectory="), std::string::npos) << home;
    EXPECT_NE(unit.find("ReadWritePaths=\"" + std::string(home) + "\"\n"), std::string::npos)
        << home;
  }
  // A deeper folder below /var/lib is still a StateDirectory, named by its path relative to
  // /var/lib.
  EXPECT_NE(UnitText(kReceiverRole, {"/usr/bin/SVCZarn", "/var/lib/zarn/pc", "/etc/zarnpc"})
                .find("StateDirectory=zarn/pc\n"),
            std::string::npos);
}

TEST(UnitTextTest, PathsAUnitCannotCarryAreRefused) {
  // In order: a relative program, a relative home, an empty configuration folder, a newline that
  // would add a line to the unit, a double quote and a backslash.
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

// Every installer writes into a 'system' folder under the temporary Etc() and reports into out_
// and err_. SetUp makes that folder so that writing the unit can succeed.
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

// The folder steps of kPaths: the program folder is the service's, the
// configuration folder root's and open to the service's group only.
const Commands kFolderSteps{
    {"install", "-d", "-o", "zarnpc", "-g", "zarnpc", "-m", "0750", "/srv/zarn 100%"},
    {"chown", "-R", "-P", "zarnpc:zarnpc", "/srv/zarn 100%"},
    {"install", "-d", "-o", "root", "-g", "zarnpc", "-m", "2750", "/etc/zarn$pc"},
    {"chgrp", "-R", "-P", "zarnpc", "/etc/zarn$pc"},
    {"find", "/etc/zarn$pc", "-type", "d", "-exec", "chmod", "g+s", "{}", "+"},
};

// Returns first followed by more, keeping the order in which the installer must run the commands.
Commands With(Commands first, const Commands& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

TEST_F(UnitInstallerTest, InstallCreatesAMissingUserGivesItTheFoldersWritesTheUnitAndEnablesIt) {
  // Exit status 2 from getent means the key was not found, so Install adds the user. The sequence
  // is lookup, useradd and the folder steps, then daemon-reload and enable.
  runner_.status["getent passwd"] = 2;
  ASSERT_EQ(Installer(false).Install(kPaths), 0) << err_.str();
  EXPECT_EQ(runner_.commands,
            With(With({{"getent", "passwd", "zarnpc"},
                       {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/srv/zarn 100%", "--shell", "/usr/sbin/nologin", "zarnpc"}},
                      kFolderSteps),
                 {{"systemctl", "daemon-reload"}, {"systemctl", "enable", "SVCZarnPC.service"}}));
  EXPECT_EQ(testsupport::ReadFile(UnitPath()), UnitText(kReceiverRole, kPaths));
  // The unit file is written with mode 0644: readable by everyone and writable by its owner only.
  struct stat st {};
  ASSERT_EQ(::stat(UnitPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Without silent, each step reports a line. kPaths stores no database, so Install says the unit
  // waits for the network only.
  EXPECT_EQ(out_.str(),
            "Created the system user zarnpc\n"
            "Gave /srv/zarn 100% to zarnpc and /etc/zarn$pc to its group\n"
            "Wrote " + UnitPath() + "\n"
            "No database server is stored yet: the service waits for the network only (run "
            "INSTALL again after the database setup)\n"
            "SVCZarnPC installed and enabled; start it with: systemctl start SVCZarnPC\n");
  EXPECT_EQ(err_.str(), "");
}

// INSTALL says what the unit waits for.
TEST_F(UnitInstallerTest, InstallSaysWhereTheDatabaseIs) {
  const struct {
    DatabasePlace place;
    const char* line;
  } cases[] = {
      {DatabasePlace::kThisMachine,
       "The database is on this machine: the service starts after postgresql.service\n"},
      {DatabasePlace::kElsewhere,
       "The database is on another machine: the service waits for the network only\n"},
  };
  for (const auto& c : cases) {
    // Clears the output of the previous case; the same unit file is overwritten each time.
    out_.str("");
    InstallPaths paths = kPaths;
    paths.database = c.place;
    ASSERT_EQ(Installer(false).Install(paths), 0) << err_.str();
    EXPECT_NE(out_.str().find(c.line), std::string::npos) << out_.str();
    EXPECT_EQ(testsupport::ReadFile(UnitPath()), UnitText(kReceiverRole, paths));
  }
}

// getent answers 0 by default, so the user exists and no useradd runs. With silent set, nothing
// reaches either stream.
TEST_F(UnitInstallerTest, InstallKeepsAnExistingUserAndReplacesAnOldUnit) {
  testsupport::WriteFile(UnitPath(), "old");
  ASSERT_EQ(Installer(true).Install(kPaths), 0);
  EXPECT_EQ(runner_.commands,
            With(With({{"getent", "passwd", "zarnpc"}}, kFolderSteps),
                 {{"systemctl", "daemon-reload"}, {"systemctl", "enable", "SVCZarnPC.service"}}));
  EXPECT_EQ(testsupport::ReadFile(UnitPath()), UnitText(kReceiverRole, kPaths));
  EXPECT_EQ(out_.str() + err_.str(), "");
}

TEST_F(UnitInstallerTest, UninstallDisablesStopsRemovesAndReloads) {
  testsupport::WriteFile(UnitPath(), UnitText(kReceiverRole, kPaths));
  ASSERT_EQ(Installer(false).Uninstall(), 0) << err_.str();
  // Uninstall stops and disables the unit with one command, removes the file, and reloads last.
  EXPECT_EQ(runner_.commands, (Commands{{"systemctl", "disable", "--now", "SVCZarnPC.service"},
                                        {"systemctl", "daemon-reload"}}));
  EXPECT_FALSE(std::filesystem::exists(UnitPath()));
  EXPECT_EQ(out_.str(), "Removed " + UnitPath() + "\nSVCZarnPC stopped and uninstalled\n");
}

// Each failing step ends the action with 1 and says why, unless silent.
TEST_F(UnitInstallerTest, AFailingStepStopsAndIsReported) {
  // commandsRun counts the failing command itself. For example, chgrp is sixth (getent, useradd,
  // install, chown, install, chgrp), and daemon-reload is eighth because the unit is written after
  // the seven account and folder steps. A getent status other than 2 is an error, not a missing
  // user, and status -1 means the command could not be run.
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
      {true, "install -d", 1, 3,
       "SVCZarnPC: 'install -d -o zarnpc -g zarnpc -m 0750 /srv/zarn 100%' failed with exit "
       "code 1\n"},
      {true, "chgrp -R", 1, 6,
       "SVCZarnPC: 'chgrp -R -P zarnpc /etc/zarn$pc' failed with exit code 1\n"},
      {true, "systemctl daemon-reload", 1, 8,
       "SVCZarnPC: 'systemctl daemon-reload' failed with exit code 1\n"},
      {true, "systemctl enable", -1, 9,
       "SVCZarnPC: 'systemctl enable SVCZarnPC.service' could not be run\n"},
      {false, "systemctl disable", 1, 1,
       "SVCZarnPC: 'systemctl disable --now SVCZarnPC.service' failed with exit code 1\n"},
  };
  for (const auto& c : cases) {
    for (const bool silent : {false, true}) {
      // Each run starts from a fresh runner with the user missing; the failing key set next
      // overrides that for the getent case.
      runner_ = FakeRunner();
      runner_.status["getent passwd"] = 2;
      runner_.status[c.failing] = c.status;
      out_.str("");
      err_.str("");
      // A unit file is present, so a failed disable can be shown to leave it in place.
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
  // The paths are checked before any command runs, and the error carries the INSTALL prefix.
  EXPECT_EQ(Installer(false).Install({"bin/SVCZarn", "/srv", "/etc"}), 1);
  EXPECT_TRUE(runner_.commands.empty());
  EXPECT_NE(err_.str().find("SVCZarnPC: INSTALL: "), std::string::npos) << err_.str();
}

TEST_F(UnitInstallerTest, UnwritableUnitFolderFailsBeforeSystemctl) {
  // The unit folder 'missing' is never created, so the write fails after all folder steps and
  // before daemon-reload.
  UnitInstaller installer(kReceiverRole, runner_, home_.Etc() + "missing", false, out_, err_);
  EXPECT_EQ(installer.Install(kPaths), 1);
  EXPECT_EQ(runner_.commands, With({{"getent", "passwd", "zarnpc"}}, kFolderSteps));
  EXPECT_EQ(err_.str(), "SVCZarnPC: INSTALL: could not write " + home_.Etc() +
                            "missing/SVCZarnPC.service\n");
}

TEST_F(UnitInstallerTest, UninstallWithoutAUnitFileFails) {
  // The disable command still runs first; only removing the absent file fails, and daemon-reload
  // is not run.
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
  // The check needs a real systemd-analyze; the test fails here, rather than skipping, when it is
  // absent.
  ASSERT_EQ(RunToEnd({"systemd-analyze", "--version"}, output), 0)
      << "systemd-analyze (package systemd, which scripts/test installs) is needed";
  const std::string folder = home_.Home() + "zarn 100%";
  std::filesystem::create_directories(folder);
  // The link puts the built service binary behind a path with a blank and a '%', so verify finds
  // an executable program there.
  std::filesystem::create_symlink(ZARN_SVC_BINARY, folder + "/SVCZarn");
  ASSERT_EQ(Installer(true).Install({folder + "/SVCZarn", folder, home_.Etc()}), 0);

  // A clean verify both exits 0 and prints nothing.
  EXPECT_EQ(RunToEnd({"systemd-analyze", "verify", UnitPath()}, output), 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace

namespace {

// Arguments reach the command as they stand: no shell splits or expands them.
TEST(ExecRunnerTest, RunsFromTheArgumentVectorAndReturnsTheExitStatus) {
  // Statuses: 0 when test finds the literal strings equal, 1 when not, 127 for a program that is
  // not found, and -1 for an empty argument vector, which cannot be run.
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
