#include "service/UnitInstaller.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/AtomicFile.h"

namespace {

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
  return std::string("[Unit]\n") +
         "Description=" + role.serviceName + "\n"
         "Wants=network-online.target\n"
         "After=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=\"" + Escaped(paths.program, true) + "\"\n"
         "WorkingDirectory=" + home + "\n"
         "Environment=\"ZARNPC_HOME=" + home + "\"\n"
         "Environment=\"ZARNPC_ETC=" + etc + "\"\n"
         "User=" + kServiceUser + "\n"
         "SupplementaryGroups=dialout\n"
         "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
         // The communicator listener's table of 10000 clients, and the
         // descriptors of the rest of the process beside it.
         "LimitNOFILE=16384\n"
         "NoNewPrivileges=yes\n"
         "TimeoutStartSec=90\n"
         "TimeoutStopSec=30\n"
         "Restart=no\n"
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
  if (!EnsureUser(paths.home)) return 1;
  const std::string unitPath = unitDir_ + "/" + UnitFileName(role_);
  if (!platform::WriteFileAtomic(unitPath, unit, 0644)) {
    return Fail("INSTALL: could not write " + unitPath);
  }
  Say("Wrote " + unitPath);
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
