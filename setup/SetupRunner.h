#pragma once
#include <string>

#include "data/DBConnectParams.h"
#include "setup/DsnStore.h"
#include "setup/ProcessRunner.h"
#include "setup/SqlLogin.h"

// What the setup sequence shows the operator. Calls come from the thread
// that runs SetupRunner::Go and return when the operator has seen them.
class ISetupUi {
 public:
  virtual ~ISetupUi() = default;
  // A message box with the product name as caption.
  virtual void ShowMessage(const std::u16string& text) = 0;
  // The progress bar's value, 0 to 100.
  virtual void SetProgress(int percent) = 0;
  // Busy: "Go!" disabled, the wait cursor and the progress bar shown; not
  // busy: all three put back.
  virtual void SetBusy(bool busy) = 0;
  // Asks for the receiver's database password of a new installation;
  // `password` comes in holding the shipped default, which the operator may
  // keep or replace, and goes out holding the entry. False when the operator
  // cancels.
  virtual bool AskApplicationPassword(std::u16string& password) = 0;
};

// The main window's entries for one run.
struct SetupRequest {
  std::string server, mirrorServer;  // "host" or "host:port"; "" for none
  std::string login, password;       // the primary server's administrator
  std::string mirrorLogin, mirrorPassword;
  bool dsn = false, createDatabase = false, createMirror = false;
  // The primary server is this machine's own and `login` the account that
  // owns it (kLocalServerAccount): the login test and the script run as
  // that account through the server's socket, without a password. The
  // program must run as root.
  bool localAdmin = false;
};

// Where the sequence ended.
enum class SetupOutcome {
  kBackToWindow,  // a missing login, a failed login test or a cancel: the window stays
  kNotComplete,   // a package could not be installed: the program ends
  kComplete,      // "SQLSetup Complete.": the program ends
  kFailed,        // "SQLSetup Failed.": the program ends
};

// The files and rights of one setup run.
struct SetupPaths {
  std::string scriptPath, patchProgram, packageLog, scriptLog;
  std::string version;      // the product version text
  bool mayInstall = false;  // packages may be installed (the setup runs as root)
};

// The record the main window starts from: the stored connection parameters
// (never migrated here), with the defaults "PCZarn" and "OrvalinkApp", the
// servers and database of the system data source when no server is stored,
// and "PCZarn" as DSN and database when there is still none. Returns true
// when no password is stored (a new installation): the password field is
// then empty, and the sequence asks for one.
bool LoadSetupDBParams(IDsnStore& dsns, DBConnectParams& record);

// The setup sequence of the "Go!" button, without any window: login checks
// and tests, the client packages, the database script on the primary and
// the failover server, the data sources, the installation file and the
// connection parameters, then the patch program. Every failure is shown and
// ends in kBackToWindow, kNotComplete or kFailed; none ends in kComplete.
// Passwords are never shown, logged or put on a command line.
class SetupRunner {
 public:
  // Every reference must outlive the object.
  SetupRunner(ISetupUi& ui, IProcessRunner& runner, IDsnStore& dsns, ILoginTester& logins,
              SetupPaths paths);

  // One run of the sequence over `record` (from LoadSetupDBParams; `fresh`
  // its result, cleared once a password has been entered).
  SetupOutcome Go(const SetupRequest& request, DBConnectParams& record, bool& fresh);

  // The client packages (unixodbc, odbc-postgresql) and the command-line
  // tools (postgresql-client): 0 when installed or installed now, the
  // installer's exit status, or 100 when one is missing and may not be
  // installed.
  int InstallSQLClient();
  int InstallSQLCmdTools();
  // The database script on `server` as `admin` (with `localAdmin`, as the
  // account that owns this machine's own server, through its socket), read
  // here and given to psql on its standard input (ReadScriptText): psql's
  // exit status (0 when every statement passed), or -1, running nothing,
  // for an empty server or login, a server or name that is refused, a
  // script that is missing or not trusted (shown), or no verifier.
  int RunDatabaseScript(const std::string& server, const std::string& admin,
                        const std::string& adminPassword, const DBConnectParams& record,
                        bool localAdmin = false);
  // The login test of this machine's own server as the account `account`
  // that owns it: the server's major version (above 0), or -1 when psql
  // cannot connect or answers no version. When `errors` is not null it
  // receives what psql (or runuser) said, on one line.
  int TestLocalAdmin(const std::string& server, const std::string& account,
                     std::string* errors = nullptr);
  // The operator's message for a failed login test of `server` as `login`:
  // `failed` ("Failed to connect to SQL server"), " - " and, on that first
  // line, which it was, asked of the server with pg_isready: no server
  // answering there (down or unreachable), one that takes no connections
  // now, or one that refused the login; "Server Name or Login/Password are
  // incorrect." when pg_isready cannot tell. Then `text`, the driver's or
  // psql's own words, on a line of its own when there are any.
  std::string LoginFailureMessage(const std::string& failed, const std::string& server,
                                  const std::string& login, bool localAdmin,
                                  const std::string& text);

 private:
  int EnsurePackages(const std::vector<std::string>& packages);
  bool WriteDataSources(const DBConnectParams& record, const SetupRequest& request);
  bool StoreParams(DBConnectParams& record, const SetupRequest& request);
  bool AskPassword(DBConnectParams& record, bool& fresh);

  ISetupUi& ui_;
  IProcessRunner& runner_;
  IDsnStore& dsns_;
  ILoginTester& logins_;
  SetupPaths paths_;
};

// The message of a package step's result (0 gives ""): "User Cancelled
// Installation." for an interrupted installer, "Error installing <name>."
// for 100, else "Unknown Error <code> installing <name>.".
std::u16string PackageErrorText(int code, const std::string& name);

// Makes the installation file with random keys when there is none, the
// machine key when there is none, the product's registry key, and the
// built-in operator's password from the installation's default when there is
// none (SaveDefaultServicePassword). True when all four are there afterwards.
bool PrepareInstallation();
