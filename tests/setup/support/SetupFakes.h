#pragma once
#include <map>
#include <string>
#include <vector>

#include "foundation/Utf16.h"
#include "setup/DsnStore.h"
#include "setup/ProcessRunner.h"
#include "setup/SetupRunner.h"
#include "setup/SqlLogin.h"

namespace setuptest {

// Records what the sequence shows; answers the password question with
// `password` (or cancels when `cancelPassword`).
struct FakeUi : ISetupUi {
  std::vector<std::u16string> messages;
  std::vector<int> progress;
  std::u16string offered;  // what the question came with
  int passwordQuestions = 0;
  std::u16string password = u"Fresh;Pass}1";
  bool cancelPassword = false;
  bool busy = false;

  void ShowMessage(const std::u16string& text) override { messages.push_back(text); }
  void SetProgress(int percent) override { progress.push_back(percent); }
  void SetBusy(bool b) override { busy = b; }
  bool AskApplicationPassword(std::u16string& p) override {
    ++passwordQuestions;
    offered = p;
    if (cancelPassword) return false;
    p = password;
    return true;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(ToUtf8(m));
    return out;
  }
};

// Records every command; answers by program: dpkg-query prints
// `packageState` for every package, apt-get exits `aptStatus`, psql exits
// `psqlStatus` (and prints `serverVersion` when asked for it, and
// `psqlErrors` on standard error), pg_isready exits `readyStatus`, any
// other program `otherStatus`. A psql run through runuser counts as psql.
struct FakeRunner : IProcessRunner {
  std::vector<ProcessCommand> commands;
  std::string packageState = "ii ";
  std::map<std::string, std::string> packageStates;  // per package, over packageState
  int aptStatus = 0, psqlStatus = 0, readyStatus = 0, otherStatus = 0;
  std::string serverVersion = "150014\n";
  std::string psqlErrors;

  int Run(const ProcessCommand& command, std::string* captured, std::string* errors) override {
    commands.push_back(command);
    const bool asAccount = command.argv.at(0) == "/usr/sbin/runuser" && command.argv.size() > 4;
    const std::string& program = asAccount ? command.argv.at(4) : command.argv.at(0);
    if (errors) *errors = program == "/usr/bin/psql" ? psqlErrors : "";
    if (program == "/usr/bin/psql" && captured != nullptr &&
        command.argv.back() == "--command=SHOW server_version_num") {
      *captured = serverVersion;
    }
    if (program == "/usr/bin/dpkg-query") {
      const auto found = packageStates.find(command.argv.back());
      if (captured) *captured = found == packageStates.end() ? packageState : found->second;
      return 0;
    }
    if (program == "/usr/bin/apt-get") return aptStatus;
    if (program == "/usr/bin/psql") return psqlStatus;
    if (program == "/usr/bin/pg_isready") return readyStatus;
    return otherStatus;
  }
  std::vector<const ProcessCommand*> Of(const std::string& program) const {
    std::vector<const ProcessCommand*> out;
    for (const auto& c : commands) {
      if (c.argv.at(0) == program) out.push_back(&c);
    }
    return out;
  }
};

struct FakeDsnStore : IDsnStore {
  struct Write {
    bool system;
    std::string dsn;
    DsnInfo info;
  };
  std::vector<Write> writes;
  DsnInfo stored;  // what ReadDSNServerInfo finds
  bool fail = false;

  bool WriteDSN(bool system, const std::string& dsn, const DsnInfo& info) override {
    writes.push_back({system, dsn, info});
    return !fail;
  }
  void ReadDSNServerInfo(const std::string&, DsnInfo& info) override {
    if (!stored.server.empty()) info.server = stored.server;
    if (!stored.failover.empty()) info.failover = stored.failover;
    if (!stored.database.empty()) info.database = stored.database;
  }
};

struct FakeLoginTester : ILoginTester {
  std::map<std::string, int> results;  // by server; others -1, with `failure` as the reason
  std::vector<std::string> tested;     // "server/login"
  std::string failure;
  int TestSQLLogin(const std::string& server, const std::string& login, const std::string&,
                   std::string* reason) override {
    tested.push_back(server + "/" + login);
    const auto found = results.find(server);
    const int result = found == results.end() ? -1 : found->second;
    if (reason) *reason = result > 0 ? "" : failure;
    return result;
  }
};

}  // namespace setuptest
