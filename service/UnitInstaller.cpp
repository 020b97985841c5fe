#include "service/UnitInstaller.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/AtomicFile.h"

namespace {

std::string DatabaseLine(DatabasePlace place) {
  switch (place) {
    case DatabasePlace::kThisMachine:
      return "The database is on this machine: the service starts after postgresql.service";
    case DatabasePlace::kElsewhere:
      return "The database is on another machine: the service waits for the network only";
    default:
      return "No database server is stored yet: the service waits for the network only "
             "(run INSTALL again after the database setup)";
  }
}

// getent's exit status for a name that is not in the database.
constexpr int kGetentNotFound = 2;

std::string UnitFileName(const ServiceRole& role) {
  return std::string(role.serviceName) + ".service";
}

bool UnitSafe(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  for (const unsigned char c : path) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The name of `path` below `base` ("/var/lib/zarnpc" below "/var/lib" is
// "zarnpc"), "" when it is not a folder below it or climbs out of it.
std::string SubfolderOf(const std::string& base, const std::string& path) {
  const std::string prefix = base + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return "";
  const std::string rest = path.substr(prefix.size());
  const std::string walled = "/" + rest + "/";
  if (walled.find("/../") != std::string::npos || walled.find("/./") != std::string::npos ||
      walled.find("//") != std::string::npos || rest.find(' ') != std::string::npos) {
    return "";
  }
  return rest;
}

// systemd expands '%' specifiers in every line used here, and '$' variables
// in ExecStart; both are doubled to stand for themselves.
std::string Escaped(const std::string& path, bool dollars) {
  std::string out;
  for (const char c : path) {
    if (c == '%' || (dollars && c == '$')) out += c;
    out += c;
  }
  return out;
}

std::string Join(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + arg;
  return line;
}

}  // namespace

int ExecRunner::Run(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      if (quiet_) ::dup2(null, 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnitText(const ServiceRole& role, const InstallPaths& paths) {
  if (!UnitSafe(paths.program) || !UnitSafe(paths.home) || !UnitSafe(paths.etc)) return "";
  const std::string home = Escaped(WithoutTrailingSlash(paths.home), false);
  const std::string etc = Escaped(WithoutTrailingSlash(paths.etc), false);
  const std::string waitsFor =
      std::string("network-online.target") +
      (paths.database == DatabasePlace::kThisMachine ? " postgresql.service" : "");
  // systemd makes (and gives the service) the folders it may name: a state
  // folder below /var/lib, a configuration folder below /etc. Any other
  // program folder is made by INSTALL and opened for writing here.
  const std::string state = SubfolderOf("/var/lib", home);
  const std::string config = SubfolderOf("/etc", etc);
  return std::string("[Unit]\n") +
         "Description=" + role.serviceName + "\n"
         "Wants=" + waitsFor + "\n"
         "After=" + waitsFor + "\n"
         // A receiver that keeps failing its start is given up after 20
         // tries in ten minutes, and reported failed.
         "StartLimitIntervalSec=600\n"
         "StartLimitBurst=20\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=\"" + Escaped(paths.program, true) + "\"\n"
         "ExecReload=/bin/kill -HUP $MAINPID\n"
         // A receiver that ended by fault comes back by itself, and its
         // journal delivers what it had acknowledged.
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "WorkingDirectory=" + home + "\n"
         "Environment=\"ZARNPC_HOME=" + home + "\"\n"
         "Environment=\"ZARNPC_ETC=" + etc + "\"\n"
         "User=" + kServiceUser + "\n"
         "Group=" + kServiceUser + "\n"
         "SupplementaryGroups=dialout\n" +
         (state.empty() ? "ReadWritePaths=\"" + home + "\"\n"
                        : "StateDirectory=" + state + "\nStateDirectoryMode=0750\n") +
         (config.empty()
              ? ""
              : "ConfigurationDirectory=" + config + "\nConfigurationDirectoryMode=2750\n") +
         "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
         "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
         // The communicator listener's table of 10000 clients, and the
         // descriptors of the rest of the process beside it.
         "LimitNOFILE=16384\n"
         "NoNewPrivileges=yes\n"
         "UMask=0027\n"
         // It writes only its program folder and reads its configuration
         // folder; the serial ports stay in /dev (no PrivateDevices).
         "ProtectSystem=strict\n"
         "ProtectHome=yes\n"
         "PrivateTmp=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelLogs=yes\n"
         "ProtectControlGroups=yes\n"
         "ProtectHostname=yes\n"
         "ProtectProc=invisible\n"
         // Netlink reads the adapters' addresses; Unix sockets reach the
         // journal and systemd.
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "MemoryDenyWriteExecute=yes\n"
         "RemoveIPC=yes\n"
         "SystemCallArchitectures=native\n"
         // A call outside these fails with EPERM (setting the clock, which
         // the receiver then leaves to NTP) rather than ending the process.
         "SystemCallFilter=@system-service\n"
         "SystemCallFilter=~@privileged @resources\n"
         "SystemCallErrorNumber=EPERM\n"
         "TimeoutStartSec=90\n"
         "TimeoutStopSec=30\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

UnitInstaller::UnitInstaller(const ServiceRole& role, CommandRunner& runner, std::string unitDir,
                             bool silent, std::ostream& out, std::ostream& err)
    : role_(role), runner_(runner), unitDir_(std::move(unitDir)), silent_(silent), out_(out),
      err_(err) {}

int UnitInstaller::Install(const InstallPaths& paths) {
  const std::string unit = UnitText(role_, paths);
  if (unit.empty()) {
    return Fail("INSTALL: the program, home or etc path is not absolute or cannot go into a unit");
  }
  if (!EnsureUser(paths.home) || !GiveFolders(paths)) return 1;
  const std::string unitPath = unitDir_ + "/" + UnitFileName(role_);
  if (!platform::WriteFileAtomic(unitPath, unit, 0644)) {
    return Fail("INSTALL: could not write " + unitPath);
  }
  Say("Wrote " + unitPath);
  Say(DatabaseLine(paths.database));
  if (!RunStep({"systemctl", "daemon-reload"})) return 1;
  if (!RunStep({"systemctl", "enable", UnitFileName(role_)})) return 1;
  Say(std::string(role_.serviceName) + " installed and enabled; start it with: systemctl start " +
      role_.serviceName);
  return 0;
}

int UnitInstaller::Uninstall() {
  if (!RunStep({"systemctl", "disable", "--now", UnitFileName(role_)})) return 1;
  const std::string unitPath = unitDir_ + "/" + UnitFileName(role_);
  if (::unlink(unitPath.c_str()) != 0) {
    return Fail("UNINSTALL: could not remove " + unitPath + ": " + std::strerror(errno));
  }
  Say("Removed " + unitPath);
  if (!RunStep({"systemctl", "daemon-reload"})) return 1;
  Say(std::string(role_.serviceName) + " stopped and uninstalled");
  return 0;
}

bool UnitInstaller::EnsureUser(const std::string& home) {
  const int found = runner_.Run({"getent", "passwd", kServiceUser});
  if (found == 0) return true;
  if (found != kGetentNotFound) {
    Fail("INSTALL: could not look up the user " + std::string(kServiceUser));
    return false;
  }
  if (!RunStep({"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                WithoutTrailingSlash(home), "--shell", "/usr/sbin/nologin", kServiceUser})) {
    return false;
  }
  Say("Created the system user " + std::string(kServiceUser));
  return true;
}

bool UnitInstaller::GiveFolders(const InstallPaths& paths) {
  const std::string user = kServiceUser;
  const std::string home = WithoutTrailingSlash(paths.home);
  const std::string etc = WithoutTrailingSlash(paths.etc);
  // The program folder and all in it are the service's. The configuration
  // folder stays root's, open to the service's group only; what a setup run
  // as root made there before is given to that group, and every folder in
  // it is set-group-id, so that what root makes there later is the
  // group's too. Nothing is followed through a link.
  for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
           {"install", "-d", "-o", user, "-g", user, "-m", "0750", home},
           {"chown", "-R", "-P", user + ":" + user, home},
           {"install", "-d", "-o", "root", "-g", user, "-m", "2750", etc},
           {"chgrp", "-R", "-P", user, etc},
           {"find", etc, "-type", "d", "-exec", "chmod", "g+s", "{}", "+"},
       }) {
    if (!RunStep(step)) return false;
  }
  Say("Gave " + home + " to " + user + " and " + etc + " to its group");
  return true;
}

bool UnitInstaller::RunStep(const std::vector<std::string>& argv) {
  const int status = runner_.Run(argv);
  if (status == 0) return true;
  Fail("'" + Join(argv) + "' " +
       (status < 0 ? std::string("could not be run") : "failed with exit code " + std::to_string(status)));
  return false;
}

void UnitInstaller::Say(const std::string& line) {
  if (!silent_) out_ << line << '\n';
}

int UnitInstaller::Fail(const std::string& what) {
  if (!silent_) err_ << role_.serviceName << ": " << what << '\n';
  return 1;
}
