#pragma once
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "data/DbBind.h"
#include "data/OdbcHandle.h"

class QueryMaker;

// What a call does to the database: kReadOnly calls only read (a test, a
// look-up), so running one twice changes nothing; any other call may change
// rows (kChanges).
enum class CallKind { kChanges, kReadOnly };

// The call skeleton of every stored-procedure operation: holds the
// environment shared for its life, takes a connection and a statement
// (with the statement time-out), binds, executes, fetches, and on leaving
// frees the statement and hands the connection back to the QueryMaker,
// which keeps it unless its link is dead. Unless Succeed() was called the
// statement's diagnostics are logged with the label and noted as the
// QueryMaker's LastFailure before anything is freed.
//
// A kept connection may have been closed by the server while it was idle
// (an administrator's command, a pooler's or the server's restart): its
// call fails on a dead link at once. The idle connections, which most
// likely went the same way, are then dropped, and a kReadOnly call runs
// its first Execute once more on a new connection (the caller sees only
// the second outcome); a kChanges call fails, and the next call connects
// anew. A call whose link died only after a wait (a server gone silent,
// found out by the silent-peer options) is not run again: that would add
// a connect, with its login time-outs, to a call already at its bound.
// Used on one thread; the QueryMaker must outlive it.
class DbCall {
 public:
  DbCall(QueryMaker& owner, std::string label, CallKind kind = CallKind::kChanges);
  ~DbCall();
  DbCall(const DbCall&) = delete;
  DbCall& operator=(const DbCall&) = delete;

  // A connection and a statement were had.
  bool Ready() const { return static_cast<bool>(statement_); }
  bool HasConnection() const { return connection_.Connected(); }

  // The binder of this statement; valid while Ready().
  ParamBinder& Params() { return *params_; }
  // SQLExecDirectW of the call text; for a kReadOnly call whose kept
  // connection turned out closed, once more on a new connection (then
  // Statement() is the new statement).
  SQLRETURN Execute(std::u16string_view callText);
  // SQLPrepareW of the call text, then SQLExecute of it as often as needed.
  SQLRETURN Prepare(std::u16string_view callText);
  SQLRETURN ExecutePrepared();
  // SQLFetch: true while a row was fetched (SQL_SUCCESS or WITH_INFO).
  bool Fetch();
  SQLRETURN LastFetch() const { return lastFetch_; }
  // SQLMoreResults until it no longer succeeds.
  void DrainResults();
  // Closes the cursor so the statement can run another call.
  void CloseCursor();

  // ProcessErrorMsg on the statement with `label`.
  void ReportStatement(std::string_view label);
  // QueryMaker::LogODBCError with `text` and neither statement nor
  // connection, under the environment this call holds.
  void Log(std::string_view text);
  void SetLabel(std::string label) { label_ = std::move(label); }
  void Succeed() { ok_ = true; }
  // The call failed because a lock it waited for was not had within the
  // procedure's lock time-out (SQLSTATE 55P03): the server answered, and
  // another session holds what the call reads or writes.
  bool WaitedOutALock() const;
  SQLHSTMT Statement() const { return statement_.get(); }
  // The call failed on a dead link (LinkLost below): nothing more can be
  // sent on it.
  bool LinkLost() const;

 private:
  bool AllocateStatement();
  // After a first Execute of a kReadOnly call on a kept connection that
  // failed at once on a dead link: the same call bound on a new
  // connection. False (nothing changed) when that is not the case or no
  // new connection and statement could be had.
  bool ConnectAgain(bool failedAtOnce);

  QueryMaker& owner_;
  std::shared_lock<std::shared_mutex> envLock_;  // released last
  const CallKind kind_;
  OdbcConnection connection_;
  bool kept_ = false;  // connection_ was an idle one of the QueryMaker
  OdbcStatement statement_;
  std::unique_ptr<ParamBinder> params_;
  std::string label_;
  SQLRETURN lastFetch_ = SQL_NO_DATA;
  bool executed_ = false;
  bool ok_ = false;
};

// Whether the link of a connection whose call failed is dead: the driver
// says so (SQL_ATTR_CONNECTION_DEAD), or the first diagnostic record of
// `statement` (may be null) or of the connection is of the connection class
// ("08…"). False for a null connection.
bool LinkLost(SQLHSTMT statement, SQLHDBC connection);

// A UTF-16 call text from an ASCII one.
std::u16string CallText(std::string_view ascii);
