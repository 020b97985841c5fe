/*
 * Stores, reads and deletes session requests through stored procedures on a QueryMaker's
 * connections, each method opening a DbCall of its own. A request's data bytes and its expiry flag
 * travel together as one binary parameter. Rows come back through ReadRequestRow, which fills a
 * fresh record from the columns. New requests are stamped with the clock's local time. A call that
 * cannot start or fails answers false or kFailed, and SQL errors are logged from the statement.
 */
#include "data/SessionCalls.h"

#include <cstdio>
#include <cstring>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/HexText.h"
#include "platform/Clock.h"

namespace {

// The stored data: the 84 data bytes, then the 2 bytes of the expiry flag.
constexpr std::size_t kStoredDataSize = SessionRequestRec::kDataSize + 2;

SystemTime LocalNow(const platform::Clock& clock) {
  // Only the date and time to the second are copied; each field is narrowed to 16 bits.
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  SystemTime now;
  now.year = static_cast<std::uint16_t>(t.year);
  now.month = static_cast<std::uint16_t>(t.month);
  now.day = static_cast<std::uint16_t>(t.day);
  now.hour = static_cast<std::uint16_t>(t.hour);
  now.minute = static_cast<std::uint16_t>(t.minute);
  now.second = static_cast<std::uint16_t>(t.second);
  return now;
}

// Columns 1 to 5 and 7 to 9 of the current row into a cleared record
// (column 6, the stored length, is not kept).
SessionRequestRec ReadRequestRow(SQLHSTMT st) {
  SessionRequestRec rec;
  GetId(st, 1, rec.requestId);
  char macText[14] = {};
  GetText(st, 2, macText, sizeof macText);
  MACTextToBytes(macText, rec.mac);
  GetId(st, 3, rec.subscriberId);
  std::uint16_t value = 0;
  // A field is set only when its column is not NULL, so a NULL keeps the record's default (type,
  // expirySet and state 0); state keeps only the low byte, so 0x0102 gives 2.
  if (GetU16(st, 4, value).HasValue()) rec.type = static_cast<std::int16_t>(value);
  GetBinary(st, 5, rec.data, sizeof rec.data);
  value = 0;
  if (GetU16(st, 7, value).HasValue()) rec.expirySet = static_cast<std::int16_t>(value);
  GetTimestamp(st, 8, rec.expiryTime);
  value = 0;
  if (GetU16(st, 9, value).HasValue()) rec.state = static_cast<std::uint8_t>(value & 0xFF);
  return rec;
}

}  // namespace

SessionCalls QueryMaker::Sessions() { return SessionCalls(*this, clock_); }

DbResult<DbId> SessionCalls::SaveSessionRequest(const SessionRequestRec& rec,
                                                std::uint32_t extra) {
  DbId id = DbId::None();  // stays -1 when the procedure gives NULL
  DbId subscriberId = rec.subscriberId;
  DbCall call(db_, "sp_SaveSessionRequest");
  if (!call.Ready()) return DbStatus::kFailed;
  char macText[13];
  MACToText(rec.mac, macText);
  std::uint8_t stored[kStoredDataSize];
  std::memcpy(stored, rec.data, sizeof rec.data);
  // The flag's two bytes are copied as they lie in memory, right after the data, so the stored
  // blob ends with it in host byte order.
  std::memcpy(stored + sizeof rec.data, &rec.expirySet, sizeof rec.expirySet);
  ParamBinder& p = call.Params();
  p.Id(SQL_PARAM_OUTPUT, &id);
  p.Id(SQL_PARAM_INPUT, &subscriberId);
  p.Char(12, macText);
  p.Smallint(rec.type);
  p.Binary(100, stored, sizeof stored);
  p.BigintU32(extra);
  p.Smallint(rec.expirySet);
  if (rec.expiryTime.year == 0) {
    p.TimestampNull();
  } else {
    p.Timestamp(ToTimestamp(rec.expiryTime));
  }
  p.Smallint(rec.state);
  p.Timestamp(ToTimestamp(LocalNow(clock_)));
  const SQLRETURN rc = call.Execute(u"{call sp_SaveSessionRequest(?,?,?,?,?,?,?,?,?,?)}");
  if (rc == SQL_ERROR) call.ReportStatement("Insert into SessionRequest Failed\n\n");
  // SQL_SUCCESS_WITH_INFO counts as success; only SQL_ERROR is logged, and other failing codes
  // fail without a log.
  if (!SQL_SUCCEEDED(rc)) return DbStatus::kFailed;
  call.DrainResults();
  call.Succeed();
  // The call ran, but a NULL output leaves id as None, which counts as a failure.
  if (id.IsNone()) return DbStatus::kFailed;
  return id;
}

DbResult<DbId> SessionCalls::GetSessionRequest(DbId subscriberId, SessionRequestRec& rec) {
  DbCall call(db_, "sp_getsessionRequest");
  if (!call.Ready()) return DbStatus::kFailed;
  call.Params().Id(SQL_PARAM_INPUT, &subscriberId);
  // Only SQL_ERROR fails here; any other code goes on to the fetch.
  if (call.Execute(u"{call  sp_getsessionRequest(?)}") == SQL_ERROR) {
    call.ReportStatement("Get SessionRequest Failed\n\n");
    return DbStatus::kFailed;
  }
  // Without a row, `rec` is untouched: a fetch that ended in an error gives kFailed, and a clean
  // end gives kNotFound.
  if (!call.Fetch()) {
    if (call.LastFetch() == SQL_ERROR) return DbStatus::kFailed;
    call.Succeed();
    return DbStatus::kNotFound;
  }
  // Only the first row is read; `rec` is overwritten even when that row turns out to have no id.
  rec = ReadRequestRow(call.Statement());
  call.Succeed();
  if (rec.requestId.IsNone()) return DbStatus::kNotFound;
  return rec.requestId;
}

bool SessionCalls::GetAllValidSessionRequests(std::vector<SessionRequestRec>& list) {
  DbCall call(db_, "sp_GetAllValidSessionRequests");
  if (!call.Ready()) return false;
  if (call.Execute(u"{call sp_GetAllValidSessionRequests}") == SQL_ERROR) {
    call.ReportStatement("Get All Session Requests Failed\n\n");
    return false;
  }
  // Rows are gathered locally and appended only after the fetch loop ended without an error, so a
  // failure leaves `list` as it was.
  std::vector<SessionRequestRec> rows;
  while (call.Fetch()) rows.push_back(ReadRequestRow(call.Statement()));
  if (call.LastFetch() == SQL_ERROR) return false;
  list.insert(list.end(), rows.begin(), rows.end());
  call.Succeed();
  return true;
}

bool SessionCalls::DeleteSessionRequest(DbId requestId, const char* macText, std::int16_t type,
                                        std::uint32_t extra) {
  DbCall call(db_, "sp_DeleteSessionRequest");
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  p.Id(SQL_PARAM_INPUT, &requestId);
  // A null MAC text is sent as an empty one.
  p.Char(12, macText ? macText : "");
  p.Smallint(type);
  p.BigintU32(extra);
  const SQLRETURN rc = call.Execute(u"{call sp_DeleteSessionRequest(?,?,?,?)}");
  if (rc == SQL_ERROR) call.ReportStatement("Delete Session Request Failed\n\n");
  if (!SQL_SUCCEEDED(rc)) return false;
  call.DrainResults();
  call.Succeed();
  return true;
}

bool SessionCalls::CheckForExpiredSessions() {
  DbCall call(db_, "sp_CheckForExpiredSessions");
  if (!call.Ready()) return false;
  const SQLRETURN rc = call.Execute(u"{call sp_CheckForExpiredSessions}");
  if (!SQL_SUCCEEDED(rc)) {
    char text[64];
    // The return code is logged as a number, e.g. -1 for SQL_ERROR, before the statement's
    // diagnostics.
    std::snprintf(text, sizeof text, "sp_CheckForExpiredSessions returns %d", static_cast<int>(rc));
    db_.WriteLog(text);
    call.ReportStatement("sp_CheckForExpiredSessionsPL\n\n");
    return false;
  }
  call.DrainResults();
  call.Succeed();
  return true;
}
