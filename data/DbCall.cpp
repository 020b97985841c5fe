/*
 * Runs one stored-procedure call on a connection from the QueryMaker and hands it back. The
 * constructor takes a connection (kept_ tells whether it was an idle one), allocates a statement
 * with a 30-second query time-out and makes the binder on it. Execute runs the text and, when the
 * first run of a kReadOnly call on a kept connection fails within a second on a dead link,
 * reconnects, rebinds through BindAgain and runs it once more. The destructor logs and notes a
 * failure, checks the link, frees the binder and the statement, and hands the connection back with
 * that verdict.
 */
#include "data/DbCall.h"

#include <chrono>

#include "data/QueryMaker.h"
#include "platform/SteadyClock.h"

namespace {

constexpr SQLULEN kQueryTimeoutSeconds = 30;
// A link the server closed while the connection was idle fails the call
// within this; a silent one only after the silent-peer bound.
constexpr auto kClosedLinkFailure = std::chrono::seconds(1);

// The SQLSTATE of the handle's first diagnostic record ("" when none).
std::u16string FirstState(SQLSMALLINT handleType, SQLHANDLE handle) {
  if (handle == SQL_NULL_HANDLE) return {};
  // Six units: the five-character SQLSTATE and its terminator; a null message buffer of length 0
  // asks for the state alone.
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRecW(handleType, handle, 1, state, &native, nullptr, 0, &length))) {
    return {};
  }
  return std::u16string(reinterpret_cast<const char16_t*>(state));
}

}  // namespace

bool LinkLost(SQLHSTMT statement, SQLHDBC connection) {
  if (connection == SQL_NULL_HDBC) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (SQL_SUCCEEDED(SQLGetConnectAttrW(connection, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE) {
    return true;
  }
  // The statement's record is checked before the connection's; rfind at 0 tests the prefix:
  // "08S01" is a lost link, "55P03" is not.
  for (const std::u16string& state :
       {FirstState(SQL_HANDLE_STMT, statement), FirstState(SQL_HANDLE_DBC, connection)}) {
    if (state.rfind(u"08", 0) == 0) return true;
  }
  return false;
}

// Each byte becomes one UTF-16 unit of the same value.
std::u16string CallText(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

DbCall::DbCall(QueryMaker& owner, std::string label, CallKind kind)
    : owner_(owner), envLock_(owner.envLock_), kind_(kind), label_(std::move(label)) {
  connection_ = owner_.CreateDBConnection(kept_);
  // The binder exists only when a statement was allocated, so Params() is valid only while
  // Ready().
  if (AllocateStatement()) params_ = std::make_unique<ParamBinder>(statement_.get());
}

bool DbCall::AllocateStatement() {
  if (!connection_ || !statement_.Allocate(connection_.get())) return false;
  SQLSetStmtAttrW(statement_.get(), SQL_ATTR_QUERY_TIMEOUT,
                  reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
  return true;
}

bool DbCall::LinkLost() const { return ::LinkLost(statement_.get(), connection_.get()); }

bool DbCall::ConnectAgain(bool failedAtOnce) {
  // The cheap tests come first; LinkLost asks the driver only when the call may be run again.
  if (kind_ != CallKind::kReadOnly || !kept_ || !failedAtOnce || !LinkLost()) return false;
  // The closed link's diagnostics stay in the log; the call's outcome is
  // the second run's.
  owner_.LogODBCErrorHeld(statement_.get(), connection_.get(), label_);
  // The statement goes before the connection it belongs to; kept_ false means the new connection
  // can never be reconnected again.
  statement_.Reset();
  connection_.Reset();
  owner_.DropIdleConnections();
  kept_ = false;
  connection_ = owner_.CreateDBConnectionWithMirror();
  // BindAgain moves the binder to the new statement with the same buffers, so the caller's earlier
  // binds still hold.
  return AllocateStatement() && params_->BindAgain(statement_.get());
}

DbCall::~DbCall() {
  bool linkLost = false;
  if (!ok_) {
    owner_.LogODBCErrorHeld(statement_.get(), connection_.get(), label_);
    if (statement_) {
      owner_.NoteFailure(SQL_HANDLE_STMT, statement_.get(), label_);
    } else if (connection_) {
      owner_.NoteFailure(SQL_HANDLE_DBC, connection_.get(), label_);
    }
    // The link is checked before the statement is freed, because LinkLost reads its diagnostics.
    linkLost = LinkLost();
  }
  // The binder goes first, then the statement, and the connection last, to the QueryMaker, which
  // drops it when linkLost.
  params_.reset();
  statement_.Reset();
  owner_.KeepConnection(std::move(connection_), linkLost);
}

SQLRETURN DbCall::Execute(std::u16string_view callText) {
  std::u16string text(callText);
  // Only the first Execute of a call may run again; ExecutePrepared also sets executed_.
  const bool first = !executed_;
  executed_ = true;
  const platform::SteadyClock& clock = platform::RealSteadyClock();
  const platform::SteadyClock::TimePoint began = clock.Now();
  SQLRETURN rc = SQLExecDirectW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  // The elapsed time tells a closed link from a silent one: a failure after 0.2 s runs again, one
  // after 20 s does not.
  if (rc == SQL_ERROR && first &&
      ConnectAgain(clock.Now() - began < kClosedLinkFailure)) {
    rc = SQLExecDirectW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  return rc;
}

SQLRETURN DbCall::Prepare(std::u16string_view callText) {
  // The text is copied because SQLPrepareW takes a non-const pointer.
  std::u16string text(callText);
  return SQLPrepareW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
}

SQLRETURN DbCall::ExecutePrepared() {
  executed_ = true;
  return SQLExecute(statement_.get());
}

bool DbCall::Fetch() {
  lastFetch_ = SQLFetch(statement_.get());
  return SQL_SUCCEEDED(lastFetch_);
}

void DbCall::DrainResults() {
  // Each further result set is skipped; the loop ends on SQL_NO_DATA or an error.
  while (SQL_SUCCEEDED(SQLMoreResults(statement_.get()))) {
  }
}

void DbCall::CloseCursor() { SQLCloseCursor(statement_.get()); }

bool DbCall::WaitedOutALock() const {
  return FirstState(SQL_HANDLE_STMT, statement_.get()) == u"55P03";
}

void DbCall::ReportStatement(std::string_view label) {
  owner_.ProcessErrorMsg(SQL_HANDLE_STMT, statement_.get(), label);
}

void DbCall::Log(std::string_view text) {
  // With null handles only the text is logged, under the environment lock this call holds.
  owner_.LogODBCErrorHeld(SQL_NULL_HSTMT, SQL_NULL_HDBC, text);
}
