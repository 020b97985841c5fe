/*
 * Runs the ODBC side of a QueryMaker. It allocates the environment, opens connections (directly,
 * or server by server while tracking silent servers), and keeps idle connections for reuse. It
 * also writes diagnostics to an hourly log file and runs the connection and mirror tests that set
 * the process-wide valid flag. envLock_ guards env_: allocation, freeing and restart hold it
 * exclusively, while logging holds it shared. restart_ is raised by a failed allocation or
 * SQLState 08S01, and each test acts on it first through RestartIfPending. A private-login
 * instance (own_) leaves the process's pooling setting and valid flag alone and writes no log.
 */
#include "data/QueryMaker.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "data/DataOptions.h"
#include "data/DbCall.h"
#include "data/DriverEncoding.h"
#include "data/OdbcDiagnostics.h"
#include "data/VersionCalls.h"
#include "foundation/TextBounds.h"
#include "foundation/Utf16.h"
#include "platform/Paths.h"
#include "platform/SteadyClock.h"

// The shared login used by instances without a private one. It is read again on every new
// connection and cut to kLoginFieldLimit code units.
char16_t DBDataSource[64] = {};
char16_t DBUserName[64] = {};
char16_t DBPassword[64] = {};

namespace {

// Connects of every QueryMaker in the process, made one at a time while the
// driver sets the locale in each (DriverEncoding.h).
std::mutex& DriverConnectLock() {
  static std::mutex lock;
  return lock;
}

// The servers found silent, for every QueryMaker of the process that is
// not one of its own: what one found, the others need not wait out again.
SilentServers& ProcessSilentServers() {
  static SilentServers servers;
  return servers;
}

// The login time-out for shared-login instances. A private login brings its own.
constexpr SQLULEN kLoginTimeoutSeconds = 5;
// Any other request on a connection (a driver that keeps it) ends by then.
constexpr SQLULEN kConnectionTimeoutSeconds = 30;
// generator() % 5 gives 0 to 4 steps, so the pause is 0, 100, 200, 300 or 400 ms.
constexpr int kMaxRetryPauseSteps = 5;  // 0 to 400 ms in steps of 100
constexpr auto kRestartPause = std::chrono::milliseconds(500);
// WriteLog cuts text to 255 bytes and then to 100, so at most 100 bytes of a caller's text reach a
// line.
constexpr std::size_t kLogTextLimit = 255;
constexpr std::size_t kLogLineTextLimit = 100;
constexpr std::size_t kLoginFieldLimit = 63;

// The database-valid flag: set by the environment set-up only until a test
// (or setDBValid) has written it.
std::atomic<bool> gDBValid{false};
// Once gDBTested is true, environment set-up no longer writes gDBValid. gConnectPassed and
// gMirrorPassed hold each test's last outcome, so that a restore is logged only on a change.
std::atomic<bool> gDBTested{false};
std::atomic<bool> gConnectPassed{false};
std::atomic<bool> gMirrorPassed{false};

// The text is measured up to its NUL and then cut to `limit` code units by CutUtf16.
std::u16string Field(const char16_t* text, std::size_t limit) {
  return std::u16string(CutUtf16(std::u16string_view(text, Utf16Length(text)), limit));
}

// A line of the SQL log, cut to 1,199 bytes.
constexpr std::size_t kLogLineBytes = 1199;

// Pause of 0 to 400 ms after a failed connection attempt, so that the many
// threads failing together do not retry in step.
void PauseAfterFailedConnect() {
  // Each thread seeds its own generator once, so threads do not share or lock a generator.
  thread_local std::minstd_rand generator(std::random_device{}());
  int steps = static_cast<int>(generator() % kMaxRetryPauseSteps);
  std::this_thread::sleep_for(std::chrono::milliseconds(100 * steps));
}

// SQLGetInfoW takes the buffer length in bytes, hence sizeof rather than the element count. On a
// failure the text is "?", and `rc` lets the caller tell a failure from a warning.
std::u16string InfoText(SQLHDBC connection, SQLUSMALLINT type, SQLRETURN* rc = nullptr) {
  SQLWCHAR buffer[64] = {};
  SQLSMALLINT length = 0;
  SQLRETURN r = SQLGetInfoW(connection, type, buffer, sizeof buffer, &length);
  if (rc) *rc = r;
  if (!SQL_SUCCEEDED(r)) return u"?";
  return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}

// The names keep the order of servers_.servers, so an index from SilentServers::Order addresses
// both lists alike.
std::vector<std::string> NamesOf(const DataSourceServers& servers) {
  std::vector<std::string> names;
  for (const DataSourceServer& server : servers.servers) names.push_back(server.Name());
  return names;
}

// A connect that failed after this long waited out the login time-out,
// which libpq counts in whole seconds (so it may end up to a second early):
// the server never answered.
std::chrono::seconds SilentAfter(SQLULEN loginTimeoutSeconds) {
  // With the default 5 seconds, a failure after 4 or more seconds counts as silent. A time-out of
  // 0 or 1 gives 1 second.
  return std::chrono::seconds(loginTimeoutSeconds > 1 ? loginTimeoutSeconds - 1 : 1);
}

// The second host of the data source's server list, the failover partner.
std::u16string FailoverPartnerOf(const std::u16string& dataSource) {
  // This reads the data source's Servername entry from odbc.ini and returns everything after the
  // first comma. "a,b" gives "b", and a list without a comma gives an empty text.
  char servers[256] = {};
  SQLGetPrivateProfileString(ToUtf8(dataSource).c_str(), "Servername", "", servers, sizeof servers,
                             "odbc.ini");
  const char* comma = std::strchr(servers, ',');
  return comma ? ToUtf16(comma + 1) : std::u16string();
}

}  // namespace

// An empty DBDataSource becomes "?". Once the environment is up, and only when the database is
// flagged valid, the server version is loaded into server_ under serverLock_.
QueryMaker::QueryMaker(const platform::Clock& clock)
    : clock_(clock),
      connectDataSource_(DBDataSource[0] != u'\0' ? Field(DBDataSource, kLoginFieldLimit) : u"?"),
      servers_(ReadDataSourceServers(ToUtf8(connectDataSource_))),
      serverNames_(NamesOf(servers_)),
      silentServers_(ProcessSilentServers()),
      loginTimeoutSeconds_(kLoginTimeoutSeconds) {
  server_.dataSource = connectDataSource_;
  InitEnvironment();
  if (getDBValid()) {
    DBVersionInfo version;
    if (Version().GetDatabaseVersionInfo(version)) {
      std::lock_guard<std::mutex> lock(serverLock_);
      server_.version = version;
    }
  }
}

// `login` is taken by value, so its password copy is wiped here once it has been stored in
// ownPassword_.
QueryMaker::QueryMaker(PrivateLogin login)
    : clock_(platform::SystemClock()),
      own_(true),
      connectDataSource_(CutUtf16(login.dataSource, kLoginFieldLimit)),
      servers_(ReadDataSourceServers(ToUtf8(connectDataSource_))),
      serverNames_(NamesOf(servers_)),
      silentServers_(ownSilentServers_),
      ownUser_(CutUtf16(login.user, kLoginFieldLimit)),
      ownPassword_(CutUtf16(login.password, kLoginFieldLimit)),
      loginTimeoutSeconds_(login.loginTimeoutSeconds) {
  explicit_bzero(login.password.data(), login.password.size() * sizeof(char16_t));
  server_.dataSource = connectDataSource_;
  InitEnvironment();
}

QueryMaker::~QueryMaker() {
  FreeEnvironment();
  explicit_bzero(ownPassword_.data(), ownPassword_.size() * sizeof(char16_t));
}

void QueryMaker::setDBValid(bool valid) {
  gDBTested.store(true);
  gDBValid.store(valid);
}

bool QueryMaker::getDBValid() { return gDBValid.load(); }

void QueryMaker::InitEnvironment() {
  std::unique_lock<std::shared_mutex> lock(envLock_);
  AllocateEnvironment();
}

void QueryMaker::AllocateEnvironment() {
  // Before any test has run, the valid flag is cleared here and set again only when the
  // environment comes up. Until then it tracks the environment's state.
  if (!own_ && !gDBTested.load()) gDBValid.store(false);
  // restart_ stays true unless allocation fully succeeds, so a failed set-up leaves a restart
  // pending for the next test.
  restart_.store(true);
  // The driver manager's pool is off: after the server went away the
  // driver frees a pooled connection twice when the pool probes it. This
  // instance keeps its own idle connections instead. A QueryMaker of its own
  // leaves the setting, which is its host's, as it is.
  if (!own_ && !SQL_SUCCEEDED(SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                                            reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0))) {
    LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, "SQL Connection pooling not set.");
  }
  // Idle connections were made on the old environment, so they are dropped before that environment
  // is reset.
  DropIdleConnections();
  env_.Reset();
  const char* message = "Start SQL Session Success.";
  if (!env_.Allocate(SQL_NULL_HANDLE)) {
    message = "Could not allocate SQL env handle.";
  } else if (!SQL_SUCCEEDED(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                                          reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    message = "Error: ODBC version incorrect.";
    // Resetting here leaves env_ empty, so ConnectOnce reports an allocation error instead of
    // using an environment without the ODBC 3 setting.
    env_.Reset();
  } else {
    if (!own_ && !gDBTested.load()) gDBValid.store(true);
    restart_.store(false);
  }
  // The outcome message is logged whether allocation succeeded or failed.
  LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, message);
}

void QueryMaker::FreeEnvironment() {
  std::unique_lock<std::shared_mutex> lock(envLock_);
  DropIdleConnections();
  env_.Reset();
}

OdbcConnection QueryMaker::TakeIdleConnection() {
  return idle_.Take(platform::RealSteadyClock().Now());
}

void QueryMaker::KeepConnection(OdbcConnection connection, bool linkLost) {
  // Kept by what its own call showed, whatever the restart flag says: that
  // flag waits for a database test on this instance, which may never come
  // (the engine's calls and its tests run on different instances).
  if (!connection.Connected()) return;
  // A lost link drops this connection (by letting it go out of scope) and every idle one with it.
  if (linkLost) {
    DropIdleConnections();
    return;
  }
  idle_.Keep(std::move(connection), platform::RealSteadyClock().Now());
}

void QueryMaker::NoteFailure(SQLSMALLINT handleType, SQLHANDLE handle, std::string_view label) {
  std::string text = FirstDiagnosticLine(handleType, handle);
  // With no diagnostic record, the failure text is built from the label.
  NoteFailureText(text.empty() ? FailureText(label) : text);
}

void QueryMaker::NoteFailureText(std::string_view text) {
  std::lock_guard lock(failureLock_);
  lastFailure_ = CutUtf8(text, kFailureTextLimit);
}

std::string QueryMaker::LastFailure() const {
  std::lock_guard lock(failureLock_);
  return lastFailure_;
}

void QueryMaker::DropIdleConnections() { idle_.Clear(); }

// The exclusive lock is released before the 500 ms pause, so shared-lock loggers are not held for
// it. InitEnvironment then takes the lock again.
void QueryMaker::RestartIfPending() {
  if (!restart_.load()) return;
  {
    std::unique_lock<std::shared_mutex> lock(envLock_);
    LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, "Restarting Database Session...");
    DropIdleConnections();
    env_.Reset();
  }
  std::this_thread::sleep_for(kRestartPause);
  InitEnvironment();
}

OdbcConnection QueryMaker::NewConnection(const std::u16string& dataSource) {
  std::u16string user = own_ ? ownUser_ : Field(DBUserName, kLoginFieldLimit);
  std::u16string password = own_ ? ownPassword_ : Field(DBPassword, kLoginFieldLimit);
  std::string failure;
  // A direct SQLConnectW on the data source is used when there is no server list or the connect
  // text would not fit. Otherwise each listed server is tried in turn.
  OdbcConnection connection =
      servers_.servers.empty() || !FitsConnectText(dataSource, user)
          ? ConnectOnce(dataSource, user, password, std::u16string(), failure)
          : ConnectServerByServer(dataSource, user, password, failure);
  // The local password copy is wiped whatever the outcome. The failure text is stored only when no
  // connection came back.
  explicit_bzero(password.data(), password.size() * sizeof(char16_t));
  if (!connection) NoteFailureText(failure);
  return connection;
}

OdbcConnection QueryMaker::ConnectServerByServer(const std::u16string& dataSource,
                                                 std::u16string& user, std::u16string& password,
                                                 std::string& failures) {
  using Clock = SilentServers::Clock;
  const platform::SteadyClock& clock = platform::RealSteadyClock();
  // Servers are tried in the order SilentServers gives. One noted silent recently is skipped with
  // a failure text. All failures are joined with " / ", for example "A failed / B did not answer
  // lately".
  for (std::size_t index : silentServers_.Order(serverNames_, clock.Now())) {
    std::string failure;
    if (!silentServers_.TryNow(serverNames_[index], clock.Now())) {
      failure = FailureText(servers_.servers[index].host +
                            " did not answer lately: not tried again yet");
      failures += (failures.empty() ? "" : " / ") + failure;
      continue;
    }
    std::u16string text = OneServerConnectText(dataSource, user, password, servers_, index);
    const Clock::time_point began = clock.Now();
    OdbcConnection connection = ConnectOnce(dataSource, user, password, text, failure);
    const Clock::time_point ended = clock.Now();
    explicit_bzero(text.data(), text.size() * sizeof(char16_t));
    // A failure that lasted at least SilentAfter marks the server silent. A quick failure, or a
    // success, marks it as answered.
    if (!connection && ended - began >= SilentAfter(loginTimeoutSeconds_)) {
      silentServers_.NoteSilent(serverNames_[index], ended);
    } else {
      silentServers_.NoteAnswered(serverNames_[index]);
    }
    if (connection) return connection;
    failures += (failures.empty() ? "" : " / ") + failure;
  }
  return {};
}

OdbcConnection QueryMaker::ConnectOnce(const std::u16string& dataSource, std::u16string& user,
                                       std::u16string& password, const std::u16string& connectText,
                                       std::string& failure) {
  OdbcConnection connection;
  // An empty environment or a failed handle allocation ends the attempt. The failure text then
  // comes from the environment's diagnostics.
  if (!env_ || !connection.Allocate(env_.get())) {
    LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, "Error allocating SQL connection.");
    failure = FirstDiagnosticLine(SQL_HANDLE_ENV, env_.get());
    if (failure.empty()) failure = FailureText("Error allocating SQL connection.");
    return {};
  }
  // The time-outs are set before connecting. Their return values are not checked.
  SQLSetConnectAttrW(connection.get(), SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(loginTimeoutSeconds_), 0);
  SQLSetConnectAttrW(connection.get(), SQL_ATTR_CONNECTION_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(kConnectionTimeoutSeconds), 0);
  SQLRETURN rc;
  {
    // Side by side when the driver leaves the locale alone: then a server
    // gone silent costs each connect its own login time-out, not the sum of
    // those queued before it.
    std::unique_lock connectLock(DriverConnectLock(), std::defer_lock);
    // The process-wide lock is taken only when the driver has no client encoding named, which
    // means it sets the locale during connect.
    if (!DriverClientEncodingNamed()) connectLock.lock();
    // An empty connect text means a plain DSN connect. Otherwise SQLDriverConnectW runs with
    // SQL_DRIVER_NOPROMPT, so no dialog is shown.
    if (connectText.empty()) {
      rc = SQLConnectW(
          connection.get(), reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(dataSource.c_str())),
          SQL_NTS, reinterpret_cast<SQLWCHAR*>(user.data()), SQL_NTS,
          reinterpret_cast<SQLWCHAR*>(password.data()), SQL_NTS);
    } else {
      SQLSMALLINT length = 0;
      rc = SQLDriverConnectW(
          connection.get(), nullptr,
          reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(connectText.c_str())), SQL_NTS,
          nullptr, 0, &length, SQL_DRIVER_NOPROMPT);
    }
  }
  if (SQL_SUCCEEDED(rc)) {
    // SetConnected is what lets KeepConnection later return this connection to the idle set.
    connection.SetConnected();
    return connection;
  }
  // Every diagnostic record is logged first. Only the first line is kept as the failure text.
  ProcessErrorMsg(SQL_HANDLE_DBC, connection.get(), "NewConnection Orig Failed\n\n");
  failure = FirstDiagnosticLine(SQL_HANDLE_DBC, connection.get());
  if (failure.empty()) failure = FailureText("SQL Connect Failed.");
  LogODBCErrorHeld(SQL_NULL_HSTMT, connection.get(), "SQL Connect Failed.");
  return {};
}

// `kept` tells the caller whether the connection came from the idle set rather than being newly
// made.
OdbcConnection QueryMaker::CreateDBConnection(bool& kept) {
  OdbcConnection idle = TakeIdleConnection();
  kept = static_cast<bool>(idle);
  return kept ? std::move(idle) : CreateDBConnectionWithMirror();
}

OdbcConnection QueryMaker::CreateDBConnectionWithMirror() {
  // infoLoaded is read under the lock before connecting, so server information is gathered on a
  // new connection only while none is stored.
  bool loaded;
  {
    std::lock_guard<std::mutex> lock(serverLock_);
    loaded = server_.infoLoaded;
  }
  OdbcConnection connection = NewConnection(connectDataSource_);
  if (!connection) {
    PauseAfterFailedConnect();
    return {};
  }
  if (!loaded) GetServerInfo(connection.get());
  return connection;
}

// GetServerInfo checks infoLoaded again under the lock, so concurrent first connections store only
// one ServerInfo. The version loaded by the constructor is carried over.
void QueryMaker::GetServerInfo(SQLHDBC connection) {
  ServerInfo info;
  SQLRETURN rc = SQL_SUCCESS;
  info.serverName = InfoText(connection, SQL_SERVER_NAME, &rc);
  // A warning such as truncation also counts here, because only SQL_SUCCESS skips the diagnostic
  // log.
  if (rc != SQL_SUCCESS) {
    ProcessErrorMsg(SQL_HANDLE_DBC, connection, "SQLGetInfo(Server Name) Failed\n\n");
  }
  info.dbms = InfoText(connection, SQL_DBMS_NAME) + u" " + InfoText(connection, SQL_DBMS_VER);
  info.driver = InfoText(connection, SQL_DRIVER_NAME) + u" " + InfoText(connection, SQL_DRIVER_VER);
  // A connection reused from the pool reports no data-source name.
  info.dataSource = InfoText(connection, SQL_DATA_SOURCE_NAME);
  if (info.dataSource.empty() || info.dataSource == u"?") info.dataSource = connectDataSource_;
  info.odbcVersion = InfoText(connection, SQL_ODBC_VER);
  info.failoverPartner = FailoverPartnerOf(connectDataSource_);
  info.infoLoaded = true;
  std::lock_guard<std::mutex> lock(serverLock_);
  if (server_.infoLoaded) return;
  info.version = server_.version;
  server_ = std::move(info);
}

ServerInfo QueryMaker::GetServerEntry(int index) const {
  // Only entry 0 exists. Any other index gives an empty ServerInfo.
  if (index != 0) return ServerInfo{};
  std::lock_guard<std::mutex> lock(serverLock_);
  return server_;
}

std::string QueryMaker::GetDBVersionText(int index) const {
  return GetServerEntry(index).version.version;
}

void QueryMaker::LogODBCError(SQLHSTMT statement, SQLHDBC connection, std::string_view label) {
  std::shared_lock<std::shared_mutex> lock(envLock_);
  LogODBCErrorHeld(statement, connection, label);
}

void QueryMaker::LogMessage(std::string_view text) {
  std::shared_lock<std::shared_mutex> lock(envLock_);
  LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, text);
}

void QueryMaker::LogODBCErrorHeld(SQLHSTMT statement, SQLHDBC connection,
                                  std::string_view label) {
  // The label is cut to 1000 bytes.
  std::string labelText(CutUtf8(label, 1000));
  if (!env_) {
    WriteLog(FormatBounded(kLogLineBytes, "ODBC call: %s", labelText.c_str()));
    return;
  }
  // The diagnostics come from the statement if one is given, else the connection, else the
  // environment. Only the first record is read.
  SQLSMALLINT type = SQL_HANDLE_ENV;
  SQLHANDLE handle = env_.get();
  if (statement != SQL_NULL_HSTMT) {
    type = SQL_HANDLE_STMT;
    handle = statement;
  } else if (connection != SQL_NULL_HDBC) {
    type = SQL_HANDLE_DBC;
    handle = connection;
  }
  SQLWCHAR state[6] = {};
  SQLWCHAR message[256] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRecW(type, handle, 1, state, &native, message, 256, &length);
  if (!SQL_SUCCEEDED(rc)) {
    WriteLog(
        labelText.empty()
            ? FormatBounded(kLogLineBytes, "An unknown error occurred.\n SQLError returned %d", rc)
            : FormatBounded(kLogLineBytes, "ODBC call: %s\n SQLError returned %d",
                            labelText.c_str(), rc));
    return;
  }
  std::string sqlState = ToUtf8(reinterpret_cast<const char16_t*>(state));
  // SQLState 08S01 raises restart_, so the next test rebuilds the environment.
  if (sqlState == "08S01") restart_.store(true);
  std::string text = ReplaceControls(ToUtf8(reinterpret_cast<const char16_t*>(message)));
  // Each part is bounded by kLogLineBytes. The native error is added only when it is non-zero.
  std::string line =
      FormatBounded(kLogLineBytes, "SQLState Error %.1000s\n",
                    text.empty() ? "Error - no error information available" : text.c_str());
  if (native != 0)
    line += FormatBounded(kLogLineBytes, "Native Error %06d", static_cast<int>(native));
  line += FormatBounded(kLogLineBytes, "SQLState Error %.5s\n", ReplaceControls(sqlState).c_str());
  WriteLog(line);
}

void QueryMaker::ProcessErrorMsg(SQLSMALLINT handleType, SQLHANDLE handle,
                                 std::string_view label) {
  // Every diagnostic record of the handle is logged, one line each, with label and message cut to
  // 128 bytes.
  std::string labelText(CutUtf8(label, 128));
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(
            SQLGetDiagRecW(handleType, handle, record, state, &native, message, 256, &length))) {
      break;
    }
    std::string text = ReplaceControls(ToUtf8(reinterpret_cast<const char16_t*>(message)));
    WriteLog(FormatBounded(kLogLineBytes, "PL:%s, NativeError = %d, ErrorMsg = %s",
                           labelText.c_str(), static_cast<int>(native),
                           std::string(CutUtf8(text, 128)).c_str()));
  }
}

void QueryMaker::WriteLog(std::string_view text) {
  // Private-login instances never write the log, and shared ones write only when logDatabaseErrors
  // is on.
  if (own_ || !GetDataOptions().logDatabaseErrors) return;
  std::string_view kept = CutUtf8(CutUtf8(text, kLogTextLimit), kLogLineTextLimit);
  platform::LocalTime t = platform::ToLocalTime(clock_.Now());
  char name[64];
  // The file name comes from the local month, day, year and hour, so each hour gets its own file.
  std::snprintf(name, sizeof name, "SQLUpdate%02d%02d%02d-%02d.log", t.month, t.day, t.year, t.hour);
  std::string line = FormatBounded(kLogLineBytes, "%02d-%02d-%02d %02d:%02d:%02d.%03d ", t.month,
                                   t.day, t.year, t.hour, t.minute, t.second, t.millisecond);
  // The system's own labels end in line breaks; anything else that is a
  // control character (from a caller's MAC or account text) is replaced.
  for (char c : kept) {
    unsigned char u = static_cast<unsigned char>(c);
    // Newlines are kept. Every other control character, and DEL, becomes '?'.
    line += (u < 0x20 && c != '\n') || u == 0x7F ? '?' : c;
  }
  line += '\n';
  std::string path = platform::HomeDir() + name;
  // The file is opened, appended to and closed for each line. An open or write failure drops the
  // line without a report.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

// A restore is logged only on a change from failed to passed. A failure is logged every time.
void QueryMaker::NoteTestResult(bool passed, std::atomic<bool>& lastPassed) {
  if (passed) {
    if (!lastPassed.exchange(true)) LogMessage("Database connection restored.");
  } else {
    lastPassed.store(false);
    LogMessage("Database connection attempt failed.");
  }
}

// A pending restart is carried out before the test. The test passes only when sp_TestConnect
// succeeds and returns exactly 100.
bool QueryMaker::ConnectToDB() {
  RestartIfPending();
  bool passed = false;
  {
    DbCall call(*this, "Test - Bad Connection Handle.", CallKind::kReadOnly);
    if (call.Ready()) {
      std::int16_t result = 0;
      call.Params().OutSmallint(&result);
      SQLRETURN rc = call.Execute(u"{? = call sp_TestConnect}");
      if (rc == SQL_ERROR) {
        call.ReportStatement("Test Connect Failed\n\n");
        call.SetLabel("Test Connect Failed\n\n");
      } else if (!SQL_SUCCEEDED(rc)) {
        call.SetLabel("Test Connect - returned error.");
      } else if (result != 100) {
        call.SetLabel("Test Connect - Bad Data Returned.");
      } else {
        passed = true;
        call.Succeed();
      }
    }
  }
  NoteTestResult(passed, gConnectPassed);
  return passed;
}

bool QueryMaker::TestConnect() {
  bool passed = ConnectToDB();
  setDBValid(passed);
  return passed;
}

// `passed` is true when test is 100 or role is 1. `state` is 0 unless role is 1 and mirror is
// non-zero. With mirror 2 or 4 it is 1 when witness is 1 and -2 otherwise; any other mirror value
// gives -1. Example: {0, 1, 4, 1} passes with state 1.
bool EvaluateMirrorRow(const std::uint16_t row[4], int& state) {
  const std::uint16_t test = row[0], role = row[1], mirror = row[2], witness = row[3];
  bool passed = test == 100 || role == 1;
  if (role != 1 || mirror == 0) {
    state = 0;
  } else if (mirror == 2 || mirror == 4) {
    state = witness != 1 ? -2 : 1;
  } else {
    state = -1;
  }
  return passed;
}

bool QueryMaker::CheckMirrorStatus(int& state) {
  RestartIfPending();
  bool passed = false;
  // The row starts all zero before the four columns are read.
  std::uint16_t row[4] = {};
  {
    DbCall call(*this, "Test - Bad Connection Handle.", CallKind::kReadOnly);
    if (call.Ready()) {
      SQLRETURN rc = call.Execute(u"{call sp_TestConnect2}");
      if (!SQL_SUCCEEDED(rc)) {
        if (rc == SQL_ERROR) call.ReportStatement("Test Connect 2 Failed\n\n");
        call.SetLabel("Test Connect 2 - returned error.");
      } else if (!call.Fetch()) {
        if (call.LastFetch() == SQL_ERROR) call.ReportStatement("Mirror Status Check Failed\n\n");
        call.SetLabel("Mirror Status Check Fetch Data - returned error.");
      } else {
        static const char* const kErrorLabels[4] = {
            "Test ConnectCheck Failed\n\n", "Mirror Status Check Failed\n\n",
            "Mirror Status Check Failed\n\n", "Witness Status Check Failed\n\n"};
        static const char* const kNullTexts[4] = {
            "Fetch Test Result Len= 0", "Fetch Mirror Role Len= 0", "Fetch Mirror Status Len= 0",
            "Fetch Witness Status Len= 0"};
        // Columns are 1-based. A failed or NULL column is logged, but the loop goes on and the row
        // is still evaluated.
        for (SQLUSMALLINT c = 0; c < 4; ++c) {
          ColumnRead r = GetU16(call.Statement(), c + 1, row[c]);
          if (!r.Ok()) {
            call.ReportStatement(kErrorLabels[c]);
          } else if (r.IsNull()) {
            LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, kNullTexts[c]);
          }
        }
        passed = EvaluateMirrorRow(row, state);
        LogODBCErrorHeld(
            SQL_NULL_HSTMT, SQL_NULL_HDBC,
            FormatBounded(kLogLineBytes, "Database Mirror Role: %d Status: Mirror %d, Witness %d",
                          row[1], row[2], row[3]));
        if (passed) call.Succeed();
      }
    }
  }
  NoteTestResult(passed, gMirrorPassed);
  return passed;
}

bool QueryMaker::TestConnect2(int& state) {
  bool passed = CheckMirrorStatus(state);
  setDBValid(passed);
  return passed;
}

// The string is edited in place. The returned pointer skips leading spaces, CR and LF, and
// trailing ones are overwritten with NULs, so an all-blank text becomes empty.
char* TrimWhiteSpace(char* text) {
  while (*text == ' ' || *text == '\r' || *text == '\n') ++text;
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
  return text;
}

// Only trailing spaces are removed, in place, by writing NULs over them.
char* TrimRight(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}

// This is the UTF-16 form of TrimRight, measured up to the first NUL.
char16_t* TrimRightW(char16_t* text) {
  std::size_t n = Utf16Length(text);
  while (n > 0 && text[n - 1] == u' ') text[--n] = u'\0';
  return text;
}
