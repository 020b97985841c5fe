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

// What the unit points at: the program file, the program folder and the
// configuration folder, all absolute.
struct InstallPaths {
  std::string program, home, etc;
};

// The systemd unit of `role`: Type=notify, run as kServiceUser with only the
// right to bind low ports and the serial group, in the program folder, with
// ZARNPC_HOME and ZARNPC_ETC set. Returns "" when a path is not absolute or
// holds a character a unit cannot carry (control, '"' or '\\').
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

  // Creates kServiceUser when missing, writes the unit (mode 0644, replacing
  // the file, never writing through a link), then daemon-reload and enable
  // (without starting). Returns 0, or 1 on failure.
  int Install(const InstallPaths& paths);

  // Disables and stops the service, removes the unit and reloads systemd.
  // Returns 0, or 1 on failure.
  int Uninstall();

 private:
  bool EnsureUser(const std::string& home);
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
