#include "data/DbCall.h"

#include "data/QueryMaker.h"

namespace {
constexpr SQLULEN kQueryTimeoutSeconds = 30;
}

std::u16string CallText(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

DbCall::DbCall(QueryMaker& owner, std::string label)
    : owner_(owner), envLock_(owner.envLock_), label_(std::move(label)) {
  connection_ = owner_.CreateDBConnection();
  if (!connection_) return;
  if (!statement_.Allocate(connection_.get())) return;
  SQLSetStmtAttrW(statement_.get(), SQL_ATTR_QUERY_TIMEOUT,
                  reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
  params_ = std::make_unique<ParamBinder>(statement_.get());
}

DbCall::~DbCall() {
  if (!ok_) owner_.LogODBCErrorHeld(statement_.get(), connection_.get(), label_);
  params_.reset();
  statement_.Reset();
  owner_.KeepConnection(std::move(connection_));
}

SQLRETURN DbCall::Execute(std::u16string_view callText) {
  std::u16string text(callText);
  return SQLExecDirectW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
}

SQLRETURN DbCall::Prepare(std::u16string_view callText) {
  std::u16string text(callText);
  return SQLPrepareW(statement_.get(), reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
}

SQLRETURN DbCall::ExecutePrepared() { return SQLExecute(statement_.get()); }

bool DbCall::Fetch() {
  lastFetch_ = SQLFetch(statement_.get());
  return SQL_SUCCEEDED(lastFetch_);
}

void DbCall::DrainResults() {
  while (SQL_SUCCEEDED(SQLMoreResults(statement_.get()))) {
  }
}

void DbCall::CloseCursor() { SQLCloseCursor(statement_.get()); }

void DbCall::ReportStatement(std::string_view label) {
  owner_.ProcessErrorMsg(SQL_HANDLE_STMT, statement_.get(), label);
}
