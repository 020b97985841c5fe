#pragma once
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "data/DataSourceServers.h"
#include "data/DbRecords.h"
#include "data/IdleConnections.h"
#include "data/OdbcHandle.h"
#include "data/SilentServers.h"
#include "platform/Clock.h"

class VersionCalls;
class SiteCalls;
class SubscriberCalls;
class CheckInCalls;
class SubscriberChangeCalls;
class PageCalls;
class OperatorCalls;
class SharedAlarmCalls;
class HistoryCalls;
class QOSCalls;
class SessionCalls;
class SupervisionCalls;
class LatestMessageCalls;
class StoredFileCalls;

// The login every connection uses (data-source name, login, password; at
// most 63 UTF-16 units and a terminator each). Engine start fills them from
// GetDBLogin before the first connection; they are only read afterwards.
extern char16_t DBDataSource[64];
extern char16_t DBUserName[64];
extern char16_t DBPassword[64];

// What the first successful connection of a QueryMaker learnt about the
// server (entry 0 of the server table); every text is "?" until then.
struct ServerInfo {
  bool infoLoaded = false;
  std::u16string driver = u"?";       // driver name and version
  std::u16string dbms = u"?";         // DBMS name and version
  std::u16string dataSource = u"?";
  std::u16string odbcVersion = u"?";
  std::u16string serverName = u"?";
  std::u16string failoverPartner = u"?";
  DBVersionInfo version{"?", "?", {}};
};

// The login of a QueryMaker of its own (see QueryMaker(PrivateLogin)): the
// data-source name, login and password (at most 63 UTF-16 units of each are
// used) and the ODBC login time-out.
struct PrivateLogin {
  std::u16string dataSource, user, password;
  SQLULEN loginTimeoutSeconds = 5;
};

// One ODBC environment, the connections kept on it, the database tests and
// the database log; the stored-procedure calls are made on it through the
// group objects below (DbCall.h). Every call takes a connection of its own
// (an idle one of this instance, else a new one) and a statement, so calls
// from many threads run side by side; only the environment is shared.
// Nothing throws out of a QueryMaker.
//
// Locks: envLock_ guards env_ — every call holds it shared for its whole
// life, a restart of the environment holds it exclusively, so a restart never
// frees an environment a call is using. serverLock_ guards server_.
class QueryMaker {
 public:
  // Sets up the environment (InitEnvironment) and, when the database is
  // valid then, reads the database version into entry 0. `clock` names the
  // SQLUpdate log files and must outlive the object.
  explicit QueryMaker(const platform::Clock& clock = platform::SystemClock());
  // A QueryMaker for a caller that is not the receiver (the login library),
  // which touches nothing beyond itself: it connects with `login` instead of
  // the process-wide login texts, leaves the driver manager's pooling
  // setting and the database-valid flag alone, writes no log and reads no
  // database version. Its copy of the password is wiped when it goes.
  explicit QueryMaker(PrivateLogin login);
  ~QueryMaker();
  QueryMaker(const QueryMaker&) = delete;
  QueryMaker& operator=(const QueryMaker&) = delete;

  // Turns the driver manager's pooling off and allocates a fresh ODBC 3
  // environment, logging "Start SQL Session Success." or why it failed. Until
  // a database test has run it also sets the process-wide database-valid
  // flag to the outcome; after that only tests and setDBValid write it. A
  // QueryMaker of its own only allocates its environment.
  void InitEnvironment();
  // Closes this instance's idle connections and frees the environment; the
  // driver manager's pooling stays off.
  void FreeEnvironment();

  // The process-wide database-valid flag, shared by all instances. Every
  // caller of a stored-procedure operation skips the database while it is
  // false. setDBValid counts as a test result.
  static void setDBValid(bool valid);
  static bool getDBValid();

  // The plain database test: sp_TestConnect must return 100. Restarts the
  // environment first when a broken link was seen. Logs "Database
  // connection restored." on a pass after a failure (or the first pass) and
  // "Database connection attempt failed." on a failure. TestConnect also
  // stores the result as the database-valid flag.
  bool ConnectToDB();
  bool TestConnect();
  // The mirroring test (sp_TestConnect2); `state` gets 0 (not the principal
  // or no mirroring), 1 (synchronising or synchronised), -2 (that, without
  // a witness) or -1. TestConnect2 also stores the result as the flag.
  bool CheckMirrorStatus(int& state);
  bool TestConnect2(int& state);

  // Writes the diagnostics of the handles (statement first) and `label`
  // through WriteLog; a SQLSTATE "08S01" (link lost) sets the restart flag.
  void LogODBCError(SQLHSTMT statement, SQLHDBC connection, std::string_view label);
  // One log line per diagnostic record of the handle (SQL_HANDLE_DBC or
  // SQL_HANDLE_STMT): "PL:<label>, NativeError = n, ErrorMsg = <message>".
  void ProcessErrorMsg(SQLSMALLINT handleType, SQLHANDLE handle, std::string_view label);
  // Appends "MM-DD-YYYY hh:mm:ss.mmm <text>" (text cut to 100 bytes, control
  // characters other than line feeds replaced by '?') to
  // "SQLUpdateMMDDYYYY-hh.log" (the hour in two digits, "-04" before 10:00) in the program folder,
  // only while the logDatabaseErrors option is set (never by a QueryMaker of
  // its own). One write per line; the
  // file is made with mode 0640. A file that cannot be opened is skipped.
  void WriteLog(std::string_view text);

  // A copy of the server entry (only index 0 exists; other indexes give the
  // "?" entry) and its database version text.
  ServerInfo GetServerEntry(int index) const;
  std::string GetDBVersionText(int index) const;
  // True while a broken link waits for the next test to restart the
  // environment.
  bool RestartPending() const { return restart_.load(); }
  // The database's reason for the last failed connect or call of this
  // instance, "SQLSTATE: message" with the whole message as the driver gave
  // it on one line, its lines (one a server tried, and their hints) joined
  // by " / " (without the driver's "[…]" tags; at most kFailureTextLimit
  // bytes), or the call's own label when the driver gave none; "" before
  // any failure.
  std::string LastFailure() const;
  static constexpr std::size_t kFailureTextLimit = 1000;
  // Closes the connections kept for the next calls: the next call connects
  // anew.
  void DropIdleConnections();

  // ---- the calls made on this connection, grouped by what they serve
  // (each group in data/<Group>Calls.h, which its caller includes); a group
  // object refers to this QueryMaker, which must outlive it.

  VersionCalls Version();
  SiteCalls Sites();
  SubscriberCalls Subscribers();
  CheckInCalls CheckIns();
  SubscriberChangeCalls SubscriberChanges();
  PageCalls Pages();
  OperatorCalls Operators();
  SharedAlarmCalls SharedAlarms();
  HistoryCalls History();
  QOSCalls QOS();
  SessionCalls Sessions();
  SupervisionCalls Supervision();
  LatestMessageCalls LatestMessages();
  StoredFileCalls StoredFiles();

 private:
  friend class DbCall;

  // The workers behind the public calls; the caller holds envLock_ (shared
  // or exclusive).
  void LogODBCErrorHeld(SQLHSTMT statement, SQLHDBC connection, std::string_view label);
  // A new connection: ConnectServerByServer for a data source of more
  // than one server, else (and when the login cannot go into a connection
  // text) through the data source as it stands. A failure is noted as
  // LastFailure.
  OdbcConnection NewConnection(const std::u16string& dataSource);
  // Connects to the servers one at a time, each with the login time-out,
  // those found silent lately last and only when their retry is due
  // (SilentServers), until one lets it in; a server whose connect waited
  // out the time-out is noted silent, one that answered is not. `failures`
  // gets the reason of each that failed or was passed over, in order,
  // joined by " / ".
  OdbcConnection ConnectServerByServer(const std::u16string& dataSource, std::u16string& user,
                                       std::u16string& password, std::string& failures);
  // One connect of a new connection: through the data source as it stands
  // when `connectText` is empty, else with that text. Logs a failure and
  // gives its reason in `failure`.
  OdbcConnection ConnectOnce(const std::u16string& dataSource, std::u16string& user,
                             std::u16string& password, const std::u16string& connectText,
                             std::string& failure);
  // An idle connection of this instance (`kept` true), else a new one.
  OdbcConnection CreateDBConnection(bool& kept);
  OdbcConnection CreateDBConnectionWithMirror();
  // The instance's own idle connections (idle_): a call's connection is
  // kept after it unless its own link was lost; all are freed before the
  // environment (envLock_ exclusive).
  OdbcConnection TakeIdleConnection();
  // Keeps the connection of a call for the next one, unless it is not
  // connected or its link was lost (LinkLost in DbCall.h). A lost link also
  // drops the idle connections, which most likely went the same way.
  void KeepConnection(OdbcConnection connection, bool linkLost);
  // Stores the first diagnostic record of the handle as LastFailure, or
  // `label` when it has none.
  void NoteFailure(SQLSMALLINT handleType, SQLHANDLE handle, std::string_view label);
  void NoteFailureText(std::string_view text);
  void GetServerInfo(SQLHDBC connection);
  void AllocateEnvironment();
  void RestartIfPending();
  void NoteTestResult(bool passed, std::atomic<bool>& lastPassed);
  void LogMessage(std::string_view text);

  const platform::Clock& clock_;
  // Made with a PrivateLogin: own login texts, nothing process-wide.
  const bool own_ = false;
  // The data-source name every connection of this instance uses: the login
  // text's at construction (or the PrivateLogin's). Never changed afterwards.
  const std::u16string connectDataSource_;
  // Its servers when it names more than one, read at construction, and
  // their names.
  const DataSourceServers servers_;
  const std::vector<std::string> serverNames_;
  // The servers found silent: the process's, shared by every instance, or
  // an instance's own when made with a PrivateLogin.
  SilentServers ownSilentServers_;
  SilentServers& silentServers_;
  // A QueryMaker of its own: its login and password and login time-out.
  std::u16string ownUser_, ownPassword_;
  SQLULEN loginTimeoutSeconds_;
  mutable std::shared_mutex envLock_;
  OdbcEnvironment env_;
  // Enough for the communicator listeners' request workers (16), each on a
  // connection of its own, and the engine's other threads beside them, so
  // that calls made side by side reuse connections instead of opening new
  // ones; those no call took for a minute are closed.
  static constexpr std::size_t kIdleConnections = 32;
  static constexpr std::chrono::seconds kIdleLimit{60};
  IdleConnections idle_{kIdleConnections, kIdleLimit};
  std::atomic<bool> restart_{false};
  mutable std::mutex serverLock_;
  ServerInfo server_;
  mutable std::mutex failureLock_;  // guards lastFailure_
  std::string lastFailure_;
};

// Whether a sp_TestConnect2 row (test value, role, mirroring state, witness)
// passes, and the mirroring state it gives.
bool EvaluateMirrorRow(const std::uint16_t row[4], int& state);

// In-place trims: TrimWhiteSpace skips leading blanks, CR and LF (returns the
// first kept character) and cuts trailing ones; TrimRight and TrimRightW cut
// trailing blanks only.
char* TrimWhiteSpace(char* text);
char* TrimRight(char* text);
char16_t* TrimRightW(char16_t* text);
