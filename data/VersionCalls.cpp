/*
 * Runs the stored procedure that reports the database version through a read-only DbCall and
 * copies the first result row's three columns into a DBVersionInfo.
 */
#include "data/VersionCalls.h"

#include "data/DbCall.h"
#include "data/QueryMaker.h"

VersionCalls QueryMaker::Version() { return VersionCalls(*this); }

bool VersionCalls::GetDatabaseVersionInfo(DBVersionInfo& info) {
  DbCall call(db_, "Get Database version Failed\n\n", CallKind::kReadOnly);
  if (!call.Ready()) return false;
  SQLRETURN rc = call.Execute(u"{call sp_GetDatabaseVersionInfo}");
  if (!SQL_SUCCEEDED(rc)) {
    if (rc == SQL_ERROR) call.ReportStatement("Get Database version Failed\n\n");
    return false;
  }
  // With no row, info keeps its old contents and the call still reports success.
  if (call.Fetch()) {
    info = DBVersionInfo{};
    GetText(call.Statement(), 1, info.version, sizeof info.version);
    GetText(call.Statement(), 2, info.text, sizeof info.text);
    GetTimestamp(call.Statement(), 3, info.time);
  }
  call.Succeed();
  return true;
}
