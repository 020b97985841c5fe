#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "service/ServiceRole.h"

// Runs an outside command from an argument vector (argv[0] looked up in
// PATH, never through a shell). Returns its exit status, or -1 when it could
// not be started or did not exit normally.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  virtual int Run(const std::vector<std::string>& argv) = 0;
};

// The real runner: fork and execvp, then waits. With `quiet` the command's
// standard output and error go to /dev/null.
class ExecRunner final : public CommandRunner {
 public:
  explicit ExecRunner(bool quiet) : quiet_(quiet) {}
  int Run(const std::vector<std::string>& argv) override;

 private:
  const bool quiet_;
};

// The folder systemd reads administrator units from.
inline constexpr char kSystemUnitDir[] = "/etc/systemd/system";
// The system user the service runs as.
inline constexpr char kServiceUser[] = "zarnpc";

// Where the receiver's database server runs, by the stored connection
// parameters.
enum class DatabasePlace {
  kNotStored,    // no server is stored yet
  kThisMachine,  // the primary or the failover server is this machine
  kElsewhere,
};

// What the unit points at: the program file, the program folder and the
// configuration folder, all absolute; and where its database runs.
struct InstallPaths {
  std::string program, home, etc;
  DatabasePlace database = DatabasePlace::kNotStored;
};

// The systemd unit of `role`: Type=notify, started after the network and,
// with the database on this machine, after postgresql.service (which it
// wants); run as kServiceUser with only the right to bind low ports and the
// serial group, in the program folder, with ZARNPC_HOME and ZARNPC_ETC set;
// restarted after a failure (at most 20 starts in ten minutes), reloaded
// with SIGHUP; sandboxed to what the receiver does: it writes its program
// folder only (StateDirectory= below /var/lib, else ReadWritePaths=), reads
// its configuration folder (ConfigurationDirectory= below /etc), opens
// serial ports in /dev, binds low ports and talks IP, Unix and netlink
// sockets. Returns "" when a path is not absolute or holds a character a
// unit cannot carry (control, '"' or '\\').
std::string UnitText(const ServiceRole& role, const InstallPaths& paths);

// INSTALL and UNINSTALL of one role's unit in `unitDir` through `runner`.
// Progress goes to `out` and errors to `err`, neither when silent. Every
// call stops at the first failing step. `runner`, `out` and `err` must
// outlive the object.
class UnitInstaller {
 public:
  UnitInstaller(const ServiceRole& role, CommandRunner& runner, std::string unitDir, bool silent,
                std::ostream& out, std::ostream& err);
  UnitInstaller(const UnitInstaller&) = delete;
  UnitInstaller& operator=(const UnitInstaller&) = delete;

  // Creates kServiceUser when missing, gives it the program folder (made
  // when missing, mode 0750, all in it the service's) and the configuration
  // folder's group (made when missing, root's, mode 2750, all in it the
  // group's, its folders set-group-id), writes the unit (mode 0644,
  // replacing the file, never writing through a link), then daemon-reload
  // and enable (without starting). Returns 0, or 1 on failure.
  int Install(const InstallPaths& paths);

  // Disables and stops the service, removes the unit and reloads systemd.
  // Returns 0, or 1 on failure.
  int Uninstall();

 private:
  bool EnsureUser(const std::string& home);
  bool GiveFolders(const InstallPaths& paths);
  bool RunStep(const std::vector<std::string>& argv);
  void Say(const std::string& line);
  int Fail(const std::string& what);

  const ServiceRole& role_;
  CommandRunner& runner_;
  const std::string unitDir_;
  const bool silent_;
  std::ostream& out_;
  std::ostream& err_;
};
