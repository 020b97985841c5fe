#pragma once
#include <ostream>
#include <string>
#include <vector>

#include "data/DBConnectParams.h"
#include "setup/SetupRunner.h"

// The setup sequence of the setup program (SetupRunner) from a command line,
// for a server without a display: SetupDatabase.

// What the command line asks for. Every run creates or brings up to date the
// database on the server (and on the failover server when one is given),
// writes the data sources, stores the connection parameters, makes the
// installation file and the built-in operator's first password when they
// are missing, and runs the patch program after a creation.
struct SetupOptions {
  std::string server = "localhost";  // "host" or "host:port"
  // The server's administrator login, whose password is the first line of
  // standard input; "" for this machine's own server as the account that
  // owns it (kLocalServerAccount), which needs no password.
  std::string admin;
  std::string failover, failoverAdmin;  // its password is the next line
  std::string database, login, dsn;     // "" keeps the stored or default name
};

// Parses `args` (after the program name), each "--name=value" with the
// names server, admin, failover, failover-admin, database, login and dsn.
// False, with `error` saying why, for anything else, an empty value, a
// failover server without its administrator or the other way round, or a
// server other than "localhost[:port]" without an administrator.
bool ParseSetupOptions(const std::vector<std::string>& args, SetupOptions& options,
                       std::string& error);

// The request of one run of `options`, with the administrators' passwords.
SetupRequest MakeSetupRequest(const SetupOptions& options, const std::string& adminPassword,
                              const std::string& failoverPassword);

// Puts the names `options` gives into `record` (from LoadSetupDBParams).
// False when one is longer than a field holds.
bool ApplySetupNames(const SetupOptions& options, DBConnectParams& record);

// The sequence's operator on a terminal: every message is one line on
// `out`; no progress is shown. A new installation's receiver password is
// not asked for: a fresh random one is taken, which only the protected
// connection parameters keep (the receiver's programs read it there).
class ConsoleSetupUi final : public ISetupUi {
 public:
  explicit ConsoleSetupUi(std::ostream& out) : out_(out) {}
  void ShowMessage(const std::u16string& text) override;
  void SetProgress(int) override {}
  void SetBusy(bool) override {}
  bool AskApplicationPassword(std::u16string& password) override;

 private:
  std::ostream& out_;
};

// The usage text of SetupDatabase.
std::string SetupUsage(const std::string& program);
