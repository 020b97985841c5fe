/*
 * Runs the supervision stored procedures on the QueryMaker's connection through a DbCall, binding
 * parameters first. The list queries share RunCommFailList, which collects every fetched row
 * locally and appends to the caller's list only when no fetch failed. The partner queries share
 * RunPartnerQuery, which reads just the first row. ReadCommFailRow turns one result row into a
 * CommFailRec for both.
 */
#include "data/SupervisionCalls.h"

#include <cstdio>
#include <string>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/HexText.h"

namespace {

// Columns 1 to 5 of a supervision row, and column 7 (receive status) for
// the partner's receive check, into a cleared record.
CommFailRec ReadCommFailRow(SQLHSTMT st, bool receiveStatus) {
  CommFailRec rec;
  char macText[14] = {};
  GetText(st, 1, macText, sizeof macText);
  MACTextToBytes(macText, rec.mac);
  GetU16(st, 2, rec.csid);
  GetU16(st, 3, rec.city);
  GetText(st, 4, rec.account, sizeof rec.account);
  std::uint16_t state = 0;
  GetU16(st, 5, state);
  rec.supervisionState = state;
  // Only the receive-failure partner query passes true; every other call leaves receiveStatus as a
  // fresh record has it.
  if (receiveStatus) {
    std::uint16_t status = 0;
    GetU16(st, 7, status);
    rec.receiveStatus = status;
  }
  return rec;
}

// Runs the bound list query `name` (SQL_NO_DATA from the execute is an
// empty result) and appends its rows to `list` only when every fetch
// succeeded.
bool RunCommFailList(QueryMaker& qm, DbCall& call, const char16_t* callText, const char* name,
                     int& count, std::vector<CommFailRec>& list) {
  const SQLRETURN rc = call.Execute(callText);
  // The error is reported here, and the call then returns false below, since SQL_ERROR does not
  // count as succeeded.
  if (rc == SQL_ERROR) call.ReportStatement(std::string(name) + " Failed\n\n");
  // An execute with no data is an empty result: count 0, list untouched, true.
  if (rc == SQL_NO_DATA) {
    count = 0;
    call.Succeed();
    return true;
  }
  if (!SQL_SUCCEEDED(rc)) return false;
  // Rows gather apart so that a failing fetch leaves `list` as it was.
  std::vector<CommFailRec> rows;
  while (call.Fetch()) rows.push_back(ReadCommFailRow(call.Statement(), false));
  if (call.LastFetch() == SQL_ERROR) return false;
  count = static_cast<int>(rows.size());
  // For example, 10000 rows for GetCommFails log a line; %.30s keeps the name short enough for the
  // 96-byte buffer.
  if (count >= SupervisionCalls::kCommFailRowCap) {
    char text[96];
    std::snprintf(text, sizeof text, "%.30s: %d rows, the most one call gives; more follow",
                  name, count);
    qm.WriteLog(text);
  }
  list.insert(list.end(), rows.begin(), rows.end());
  call.Succeed();
  return true;
}

// Runs a bound partner query and reads its first row into `rec`, cleared
// first. True only when a row was read.
bool RunPartnerQuery(DbCall& call, const char16_t* callText, CommFailRec& rec, bool receiveStatus) {
  const SQLRETURN rc = call.Execute(callText);
  if (rc == SQL_ERROR) call.ReportStatement("GetPartnerCommFail/Rest Failed\n\n");
  if (!SQL_SUCCEEDED(rc)) return false;
  // No row means false either way; the call is marked succeeded only when the fetch ended without
  // an error.
  if (!call.Fetch()) {
    if (call.LastFetch() != SQL_ERROR) call.Succeed();
    return false;
  }
  // Assigning the whole fresh record drops any earlier contents of `rec`.
  rec = ReadCommFailRow(call.Statement(), receiveStatus);
  call.Succeed();
  return true;
}

}  // namespace

SupervisionCalls QueryMaker::Supervision() { return SupervisionCalls(*this); }

bool SupervisionCalls::GetCommFails(int& count, std::vector<CommFailRec>& list, std::uint16_t city,
                                    std::uint16_t csid) {
  DbCall call(db_, "GetCommFails");
  if (!call.Ready()) return false;
  // Both zero binds two nulls, asking for every communicator; otherwise csid is bound before city.
  if (city == 0 && csid == 0) {
    call.Params().IntegerNull();
    call.Params().IntegerNull();
  } else {
    call.Params().IntegerU16(csid);
    call.Params().IntegerU16(city);
  }
  return RunCommFailList(db_, call, u"{call sp_CheckForCommFails(?,?)}", "GetCommFails",
                         count, list);
}

bool SupervisionCalls::GetAllSiteCommFails(int& count, std::vector<CommFailRec>& list) {
  DbCall call(db_, "GetAllSiteCommFails");
  if (!call.Ready()) return false;
  return RunCommFailList(db_, call, u"{call sp_CheckForSiteCommFails}",
                         "GetAllSiteCommFails", count, list);
}

bool SupervisionCalls::GetAllSiteRestorals(int& count, std::vector<CommFailRec>& list) {
  DbCall call(db_, "GetAllSiteRestorals");
  if (!call.Ready()) return false;
  return RunCommFailList(db_, call, u"{call sp_CheckForSiteRestorals}",
                         "GetAllSiteRestorals", count, list);
}

bool SupervisionCalls::GetPartnerCommFail(const char* partnerIP, CommFailRec& rec, bool restorals) {
  // The same flag picks both the call's label and its procedure text below.
  DbCall call(db_, restorals ? "sp_CheckForPartnerRestorals" : "sp_CheckForPartnerCommFails");
  if (!call.Ready()) return false;
  // A null address is bound as an empty string in a 16-character parameter.
  call.Params().Char(16, partnerIP ? partnerIP : "");
  return RunPartnerQuery(call,
                         restorals ? u"{call sp_CheckForPartnerRestorals(?)}"
                                   : u"{call sp_CheckForPartnerCommFails(?)}",
                         rec, false);
}

bool SupervisionCalls::GetPartnerRecvFails(const char* partnerIP, CommFailRec& rec) {
  DbCall call(db_, "sp_CheckForPartnerRecvFails");
  if (!call.Ready()) return false;
  call.Params().Char(16, partnerIP ? partnerIP : "");
  return RunPartnerQuery(call, u"{call sp_CheckForPartnerRecvFails(?)}", rec, true);
}
