/*
 * Runs the setup sequence behind the main window. Go checks the request and, on a new
 * installation, asks for the application password. It then tests the administrator logins, makes
 * sure the client packages are present and runs the database script on each chosen server. Finally
 * it writes the data sources and the stored connection parameters and runs the patch program.
 * External commands go through IProcessRunner, messages and progress through ISetupUi, and the DSN
 * store and login tester are injected, so the sequence owns no window. Local copies of passwords
 * are overwritten once they have been passed on.
 */
#include "setup/SetupRunner.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "data/ServicePassword.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/InstallSettings.h"
#include "foundation/Utf16.h"
#include "platform/MachineProtect.h"
#include "platform/Paths.h"
#include "platform/RegistryStore.h"
#include "setup/ScramVerifier.h"
#include "setup/ScriptText.h"
#include "setup/SetupCommands.h"
#include "setup/SetupFiles.h"

namespace {

// Returned by EnsurePackages when a package is missing and installing is not allowed;
// PackageErrorText turns it into "Error installing <name>.".
constexpr int kPackageRefused = 100;
constexpr char kDefaultDatabase[] = "PCZarn";

std::string Text(const char16_t* field) { return ToUtf8(std::u16string_view(field)); }

// The whole field is zero-filled before the copy, so no tail of an earlier, longer value remains.
// The value is cut to kFieldSize - 1 units, so the terminating zero always survives.
void Put(char16_t (&field)[DBConnectParams::kFieldSize], std::u16string_view value) {
  std::fill(std::begin(field), std::end(field), u'\0');
  const std::u16string_view cut = CutUtf16(value, DBConnectParams::kFieldSize - 1);
  std::copy(cut.begin(), cut.end(), field);
}
void Put(char16_t (&field)[DBConnectParams::kFieldSize], const std::string& value) {
  Put(field, ToUtf16(value));
}

// Overwrites each character in place; the length is unchanged.
void Wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }
void Wipe(std::u16string& s) { std::fill(s.begin(), s.end(), u'\0'); }

// Clears the busy state however the sequence leaves.
class BusyScope {
 public:
  // Busy is set on construction and cleared in the destructor, so every return path of Go restores
  // the window.
  explicit BusyScope(ISetupUi& ui) : ui_(ui) { ui_.SetBusy(true); }
  ~BusyScope() { ui_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  ISetupUi& ui_;
};

// Gives an empty string when the installation settings cannot be read, so the operator is then
// offered an empty password.
std::string DefaultDbPassword() {
  InstallSettings settings;
  return ReadInstallSettings(settings).ok() ? settings.defaultDbPassword : std::string();
}

}  // namespace

bool LoadSetupDBParams(IDsnStore& dsns, DBConnectParams& record) {
  LoadDBParams(record, DBParamsMigration::kReadOnly);
  if (record.dsn[0] == u'\0') Put(record.dsn, std::string(kDefaultDataSourcePrimary));
  if (record.userId[0] == u'\0') Put(record.userId, std::string(kDefaultDatabaseUser));
  if (record.dataSource[0] == u'\0') {
    // info starts from the record's current fields; ReadDSNServerInfo gets the DSN name and info,
    // and all three fields are then written back from info.
    DsnInfo info{Text(record.dataSource), Text(record.failoverPartner), Text(record.initialCatalog)};
    dsns.ReadDSNServerInfo(Text(record.dsn), info);
    Put(record.dataSource, info.server);
    Put(record.failoverPartner, info.failover);
    Put(record.initialCatalog, info.database);
  }
  // Still no server after the data source lookup: DSN, catalog and user are reset to defaults and
  // the password is cleared, so the result reports a new installation.
  if (record.dataSource[0] == u'\0') {
    Put(record.dsn, std::string(kDefaultDataSourcePrimary));
    Put(record.initialCatalog, std::string(kDefaultDatabase));
    Put(record.userId, std::string(kDefaultDatabaseUser));
    Put(record.password, u"");
  }
  if (record.initialCatalog[0] == u'\0') Put(record.initialCatalog, std::string(kDefaultDatabase));
  // Go receives this as `fresh` and asks for a password before anything is created or stored.
  return record.password[0] == u'\0';
}

std::u16string PackageErrorText(int code, const std::string& name) {
  if (code == 0) return u"";
  // An installer stopped by a signal reports kProcessSignalBase plus the signal number, e.g.
  // kProcessSignalBase + 15 for SIGTERM on Linux.
  if (code == kProcessSignalBase + SIGINT || code == kProcessSignalBase + SIGTERM) {
    return u"User Cancelled Installation.";
  }
  if (code == kPackageRefused) return u"Error installing " + ToUtf16(name) + u".";
  return u"Unknown Error " + ToUtf16(std::to_string(code)) + u" installing " + ToUtf16(name) + u".";
}

bool PrepareInstallation() {
  if (!platform::MakeEtcDir()) return false;
  const InstallSettingsStatus status = WriteInstallSettingsWithRandomKeys(InstallSettingsPath());
  // An installation file that already exists counts as success, so repeated runs keep its existing
  // keys.
  if (!status.ok() && status.code != kInstallFileExists) return false;
  platform::RegistryStore store;
  // The && chain stops at the first failing step, so nothing after a failure is created.
  return platform::CreateMachineKey() &&
         store.CreateKey(platform::RegistryHive::kLocalMachine, ConfigFile::GetProductRegKey()) &&
         SaveDefaultServicePassword() != kServicePasswordFailed;
}

SetupRunner::SetupRunner(ISetupUi& ui, IProcessRunner& runner, IDsnStore& dsns,
                         ILoginTester& logins, SetupPaths paths)
    : ui_(ui), runner_(runner), dsns_(dsns), logins_(logins), paths_(std::move(paths)) {}

// Each package is checked separately. A package whose check command fails, or whose output does
// not report it installed, goes on the missing list. All missing packages are then installed by
// one command that logs to packageLog.
int SetupRunner::EnsurePackages(const std::vector<std::string>& packages) {
  std::vector<std::string> missing;
  for (const std::string& package : packages) {
    std::string output;
    if (runner_.Run(PackageCheckCommand(package), &output) != 0 || !PackageInstalled(output)) {
      missing.push_back(package);
    }
  }
  if (missing.empty()) return 0;
  // Without the right to install, no command is run.
  if (!paths_.mayInstall) return kPackageRefused;
  return runner_.Run(PackageInstallCommand(missing, paths_.packageLog));
}

int SetupRunner::InstallSQLClient() { return EnsurePackages({"unixodbc", "odbc-postgresql"}); }
int SetupRunner::InstallSQLCmdTools() { return EnsurePackages({"postgresql-client"}); }

namespace {

// The connection of the administrator `admin` to `server` in `args`: as the
// account that owns this machine's own server through its socket folder
// with `localAdmin`. False for an empty server or login, or a server that
// is refused.
bool AdminConnection(const std::string& server, const std::string& admin, bool localAdmin,
                     ScriptArguments& args) {
  // ParseServerText fills host and port. For localAdmin the host is then replaced by the socket
  // folder and the command runs as the admin account.
  if (server.empty() || admin.empty() || !ParseServerText(server, args.host, args.port)) {
    return false;
  }
  args.adminLogin = admin;
  if (localAdmin) {
    args.host = kLocalServerSocketDir;
    args.runAs = admin;
  }
  return true;
}

}  // namespace

int SetupRunner::TestLocalAdmin(const std::string& server, const std::string& account,
                                std::string* errors) {
  ScriptArguments args;
  if (!AdminConnection(server, account, true, args)) return -1;
  std::string output, said;
  const int status = runner_.Run(ServerVersionCommand(args), &output, &said);
  // errors is filled whether or not the command succeeded, with its third output reduced to one
  // line.
  if (errors) *errors = OneLine(said);
  // A nonzero status gives -1 without the output being parsed.
  return status == 0 ? ServerMajorVersion(output) : -1;
}

std::string SetupRunner::LoginFailureMessage(const std::string& failed, const std::string& server,
                                             const std::string& login, bool localAdmin,
                                             const std::string& text) {
  ScriptArguments args;
  // The readiness command runs only when the connection arguments can be built; otherwise the
  // answer is kUnknown and the generic sentence is used.
  const ServerAnswer answer = AdminConnection(server, login, localAdmin, args)
                                  ? ServerAnswerOf(runner_.Run(ServerReadyCommand(args)))
                                  : ServerAnswer::kUnknown;
  const std::string subject =
      localAdmin ? "This machine's server (" + std::string(kLocalServerSocketDir) + ")"
                 : "The server " + server;
  std::string which;
  switch (answer) {
    case ServerAnswer::kAnswers:
      which = subject + " answers and refused the login " + login + ".";
      break;
    case ServerAnswer::kStarting:
      which = subject + " answers but takes no connections now.";
      break;
    case ServerAnswer::kNoAnswer:
      which = subject + " does not answer.";
      break;
    case ServerAnswer::kUnknown:
      which = "Server Name or Login/Password are incorrect.";
      break;
  }
  const std::string message = failed + " - " + which;
  // Example: failed "Failed to connect to SQL server", server "db:5433" answering and refusing
  // login "admin", text T gives "Failed to connect to SQL server - The server db:5433 answers and
  // refused the login admin." followed by a newline and T.
  return text.empty() ? message : message + "\n" + text;
}

int SetupRunner::RunDatabaseScript(const std::string& server, const std::string& admin,
                                   const std::string& adminPassword,
                                   const DBConnectParams& record, bool localAdmin) {
  ScriptArguments args;
  if (!AdminConnection(server, admin, localAdmin, args)) return -1;
  // The database and the application login come from the record and must pass IsValidSqlName
  // before any file is read or command run.
  args.database = Text(record.initialCatalog);
  args.appLogin = Text(record.userId);
  if (!IsValidSqlName(args.database) || !IsValidSqlName(args.appLogin)) return -1;
  std::string error;
  // The script text is read here and carried in args, so the command receives it as data rather
  // than as a file path.
  if (!ReadScriptText(paths_.scriptPath, args.script, error)) {
    ui_.ShowMessage(ToUtf16("The database script " + error));
    return -1;
  }
  // The application password is held only long enough to build the verifier; the local copy is
  // wiped right after, and an empty verifier stops the run.
  std::string password = Text(record.password);
  args.appVerifier = MakeScramVerifier(password, args.appLogin);
  Wipe(password);
  if (args.appVerifier.empty()) return -1;
  args.adminPassword = adminPassword;
  args.version = paths_.version;
  args.logPath = paths_.scriptLog;
  // The command is built before the admin password copy in args is wiped. Every value in the
  // command's environment is wiped after the run.
  ProcessCommand command = DatabaseScriptCommand(args);
  Wipe(args.adminPassword);
  const int status = runner_.Run(command);
  for (auto& [name, value] : command.setEnv) Wipe(value);
  return status;
}

bool SetupRunner::WriteDataSources(const DBConnectParams& record, const SetupRequest& request) {
  // Servers come from the request, not from the record, because StoreParams writes them into the
  // record only later in Go.
  DsnInfo info{request.server, request.mirrorServer, Text(record.initialCatalog)};
  if (info.database.empty()) info.database = kDefaultDatabase;
  std::string dsn = Text(record.dsn);
  if (dsn.empty()) dsn = kDefaultDataSourcePrimary;
  // Both the user and the system data source are written even when the first write fails; the
  // result is true only when both succeeded.
  const bool user = dsns_.WriteDSN(false, dsn, info);
  const bool system = dsns_.WriteDSN(true, dsn, info);
  return user && system;
}

bool SetupRunner::StoreParams(DBConnectParams& record, const SetupRequest& request) {
  // The request's servers are copied into the record before saving, so the saved parameters match
  // the servers that were set up.
  Put(record.dataSource, request.server);
  Put(record.failoverPartner, request.mirrorServer);
  return PrepareInstallation() && SaveDBParams(record);
}

bool SetupRunner::AskPassword(DBConnectParams& record, bool& fresh) {
  // The installation file must exist before the password is asked for, because DefaultDbPassword
  // reads the installation settings.
  if (!PrepareInstallation()) {
    ui_.ShowMessage(u"Error Saving Database Connect Parameters");
    return false;
  }
  std::string offered = DefaultDbPassword();
  std::u16string password = ToUtf16(offered);
  Wipe(offered);
  // An entry is accepted only when the operator confirms, the entry is not empty and it fits a
  // field with its terminating zero; fresh is cleared only in that case.
  const bool given = ui_.AskApplicationPassword(password) && !password.empty() &&
                     password.size() < DBConnectParams::kFieldSize;
  if (given) {
    Put(record.password, password);
    fresh = false;
  }
  Wipe(password);
  return given;
}

SetupOutcome SetupRunner::Go(const SetupRequest& request, DBConnectParams& record, bool& fresh) {
  BusyScope busy(ui_);
  ui_.SetProgress(10);
  // Checks that need no server come first and return kBackToWindow, so the window keeps its
  // entries.
  if (request.login.empty() && request.createDatabase) {
    ui_.ShowMessage(u"Error - ReEnter Login and Password.");
    return SetupOutcome::kBackToWindow;
  }
  if (request.mirrorLogin.empty() && request.createMirror) {
    ui_.ShowMessage(u"Error - ReEnter Mirror Login and Password.");
    return SetupOutcome::kBackToWindow;
  }
  const bool creating = request.createDatabase || request.createMirror;
  if (creating && (!IsValidSqlName(Text(record.initialCatalog)) || !IsValidSqlName(Text(record.userId)))) {
    ui_.ShowMessage(u"Error - Invalid Database or Login Name.");
    return SetupOutcome::kBackToWindow;
  }
  // A new installation asks for the password only when something will be created or a server
  // stored; a cancel returns to the window.
  if (fresh && (creating || !request.server.empty()) && !AskPassword(record, fresh)) {
    return SetupOutcome::kBackToWindow;
  }
  ui_.SetProgress(20);

  // A failed login test says on its first line which it was: no server
  // there, or a server that refused the login; then the driver's or psql's
  // words.
  std::string said;
  // The local admin test runs psql through the socket, the other test goes through the ODBC
  // driver; a result of 0 or below from either stops the run.
  if (request.createDatabase &&
      (request.localAdmin ? TestLocalAdmin(request.server, request.login, &said)
                          : logins_.TestSQLLogin(request.server, request.login, request.password,
                                                 &said)) <= 0) {
    ui_.ShowMessage(ToUtf16(LoginFailureMessage("Failed to connect to SQL server", request.server,
                                                request.login, request.localAdmin, said)));
    return SetupOutcome::kBackToWindow;
  }
  // The mirror is always tested over ODBC with its own login; said is reused and overwritten.
  if (request.createMirror && logins_.TestSQLLogin(request.mirrorServer, request.mirrorLogin,
                                                   request.mirrorPassword, &said) <= 0) {
    ui_.ShowMessage(ToUtf16(LoginFailureMessage("Failed to connect to Mirror SQL server",
                                                request.mirrorServer, request.mirrorLogin, false,
                                                said)));
    return SetupOutcome::kBackToWindow;
  }
  ui_.SetProgress(40);

  // The program folder is where the package and script logs of the following steps are written.
  MakeProgramFolder();
  // The two package steps run in order through member pointers. The first nonzero code shows its
  // message and ends with kNotComplete, so no script runs without the client tools.
  for (auto [step, name] : {std::pair{&SetupRunner::InstallSQLClient, "odbc-postgresql"},
                            std::pair{&SetupRunner::InstallSQLCmdTools, "postgresql-client"}}) {
    const int code = (this->*step)();
    if (code != 0) {
      ui_.ShowMessage(PackageErrorText(code, name));
      ui_.ShowMessage(u"Exiting - SQLSetup Not Complete.");
      return SetupOutcome::kNotComplete;
    }
  }
  ui_.SetProgress(50);

  bool failed = false;
  bool primaryCreated = false;
  // From here on a failure does not stop the sequence: it sets failed, the later steps still run,
  // and the result is kFailed.
  if (request.createDatabase) {
    primaryCreated = RunDatabaseScript(request.server, request.login, request.password, record,
                                       request.localAdmin) == 0;
    failed = !primaryCreated;
  }
  if (request.createMirror &&
      RunDatabaseScript(request.mirrorServer, request.mirrorLogin, request.mirrorPassword, record) != 0) {
    failed = true;
  }
  ui_.SetProgress(70);

  // Data sources are written when requested or when a primary database is created.
  if ((request.dsn || request.createDatabase) && !WriteDataSources(record, request)) failed = true;
  ui_.SetProgress(90);

  if (!request.server.empty() && !StoreParams(record, request)) {
    ui_.ShowMessage(u"Error Saving Database Connect Parameters");
    failed = true;
  }

  // The patch program runs only after the primary script succeeded and only when its file exists.
  // An existing file that fails TrustedFile counts as a failure and is not run.
  if (primaryCreated && ::access(paths_.patchProgram.c_str(), F_OK) == 0) {
    if (!TrustedFile(paths_.patchProgram) ||
        runner_.Run(PatchToolCommand(paths_.patchProgram, paths_.scriptLog)) != 0) {
      failed = true;
    }
  }
  ui_.SetProgress(100);
  ui_.ShowMessage(failed ? u"SQLSetup Failed." : u"SQLSetup Complete.");
  return failed ? SetupOutcome::kFailed : SetupOutcome::kComplete;
}
