/*
 * Stores and reads shared alarm rows through stored procedures on the QueryMaker's connection. The
 * three reads share one path. Each method opens a DbCall, binds its inputs and hands the call to
 * RunRead with its table of log texts. RunRead executes, fetches rows, turns each row into a fresh
 * record with ReadRow and passes it to a lambda, which either keeps the first row or appends every
 * row. The save and the two status procedures execute directly and drain their results, and
 * Succeed() is called only after a call has gone through.
 */
#include "data/SharedAlarmCalls.h"

#include <cstdio>
#include <cstring>

#include "data/DbCall.h"
#include "data/QueryMaker.h"

namespace {

// The log texts of one shared-alarm read.
struct ReadTexts {
  const char* label;         // the call's label
  const char* callText;
  const char* executeFailed;  // SQL_ERROR of the execute
  const char* fetchFailed;    // SQL_ERROR of the first fetch
  const char* infoAtBody;     // SQL_SUCCESS_WITH_INFO reading column 6
  const char* infoAtEnd;      // SQL_SUCCESS_WITH_INFO reading column 24
};

// Each table fills the six fields in declaration order. The third and fourth strings are what
// RunRead reports on an execute error and on a failed first fetch, and the last two are what
// ReadRow logs on info results from columns 6 and 24.
constexpr ReadTexts kMatchTexts{"sp_GetSharedAlarmMatch", "{call sp_GetSharedAlarmMatch(?,?,?,?)}",
                                "sp_GetSharedAlarmMatch\n\n", "GetMatchingAlarmDB\n\n",
                                "SQLExecute(call sp_GetSharedAlarmMatch) Failed\n\n",
                                "SQLExecute(call GetMatchingAlarmDB) Failed\n\n"};
constexpr ReadTexts kPingTexts{"sp_GetSharedAlarmForPing", "{call sp_GetSharedAlarmForPing(?)}",
                               "sp_GetSharedAlarmForPing\n\n", "GetNextPingableAlarmDB\n\n",
                               "SQLExecute(call sp_GetSharedAlarmForPing) Failed\n\n",
                               "SQLExecute(call GetNextPingableAlarmDB) Failed\n\n"};
constexpr ReadTexts kReadyTexts{"sp_GetNextReadyToSendSharedAlarm",
                                "{call sp_GetNextReadyToSendSharedAlarm(?,?)}",
                                "sp_GetNextReadyToSendSharedAlarm\n\n",
                                "sp_GetNextReadyToSendSharedAlarm\n\n",
                                "SQLExecute(call sp_GetNextReadyToSendSharedAlarm) Failed\n\n",
                                "SQLExecute(call sp_GetNextReadyToSendSharedAlarm) Failed\n\n"};

// A 32-bit column of which the record keeps the low 16 bits.
std::int16_t Low16(SQLHSTMT st, SQLUSMALLINT column) {
  // Starts at 0, which is returned if GetS32 leaves it untouched.
  std::int32_t value = 0;
  GetS32(st, column, value);
  // The cast keeps the low 16 bits: 0x00012345 gives 0x2345, and 0x0000FFFF gives -1.
  return static_cast<std::int16_t>(value);
}

// The 24 columns of the current row into a cleared record.
SharedAlarmRec ReadRow(QueryMaker& qm, SQLHSTMT st, const ReadTexts& texts) {
  // The default member initialisers zero every field, so any column that is not written stays zero
  // and none of the caller's earlier contents can leak into the result.
  SharedAlarmRec rec;
  // Columns are read in ascending order, 1 to 24, as SQLGetData requires of most ODBC drivers for
  // unbound columns; reading them out of order can make later reads fail.
  GetId(st, 1, rec.sharedId);
  GetText(st, 2, rec.account, sizeof rec.account);
  GetU16(st, 3, rec.csid);
  GetU16(st, 4, rec.city);
  GetText(st, 5, rec.macText, sizeof rec.macText);
  // Only SQL_SUCCESS_WITH_INFO is logged here, such as a body longer than the 100-byte field; the
  // row is still kept.
  if (GetBinary(st, 6, rec.body, sizeof rec.body).rc == SQL_SUCCESS_WITH_INFO) {
    qm.ProcessErrorMsg(SQL_HANDLE_STMT, st, texts.infoAtBody);
  }
  GetU32(st, 7, rec.recordFlag);
  GetU32(st, 8, rec.flags);
  GetBinary(st, 9, rec.storedMessage, sizeof rec.storedMessage);
  GetU32(st, 10, rec.storedLength);
  GetText(st, 11, rec.automationText, sizeof rec.automationText);
  // Trailing blanks are cut from this text and from the description only; the other texts keep
  // theirs.
  TrimRight(rec.automationText);
  rec.rxLine = Low16(st, 12);
  GetText(st, 13, rec.source, sizeof rec.source);
  GetText(st, 14, rec.description, sizeof rec.description);
  TrimRight(rec.description);
  GetText(st, 15, rec.extraText, sizeof rec.extraText);
  GetU32(st, 16, rec.type);
  GetU32(st, 17, rec.prefixLength);
  GetTimestamp(st, 18, rec.time);
  GetTimestamp(st, 19, rec.secondTime);
  GetBinary(st, 20, rec.eventData, sizeof rec.eventData);
  rec.origin = Low16(st, 21);
  GetText(st, 22, rec.peerIP, sizeof rec.peerIP);
  GetText(st, 23, rec.localIP, sizeof rec.localIP);
  if (GetU32(st, 24, rec.connectionKind).rc == SQL_SUCCESS_WITH_INFO) {
    qm.ProcessErrorMsg(SQL_HANDLE_STMT, st, texts.infoAtEnd);
  }
  return rec;
}

// Runs a bound read and hands each row to `take`, which returns false to
// stop. Returns the number of rows read, or -1 on a failure.
template <typename Take>
int RunRead(QueryMaker& qm, DbCall& call, const ReadTexts& texts, Take take) {
  // Only SQL_ERROR counts as an execute failure; any other return goes on to fetching.
  if (call.Execute(CallText(texts.callText)) == SQL_ERROR) {
    call.ReportStatement(texts.executeFailed);
    return -1;
  }
  int rows = 0;
  // rows counts every fetched row, including the one on which take stops the loop.
  while (call.Fetch()) {
    ++rows;
    if (!take(ReadRow(qm, call.Statement(), texts))) break;
  }
  // A fetch error after at least one row is not reported, and the count of rows already handed out
  // is returned. With no row and no error, the read succeeds with 0.
  if (rows == 0 && call.LastFetch() == SQL_ERROR) {
    call.ReportStatement(texts.fetchFailed);
    return -1;
  }
  call.Succeed();
  return rows;
}

}  // namespace

SharedAlarmCalls QueryMaker::SharedAlarms() { return SharedAlarmCalls(*this); }

// rec is taken by value, and its sharedId is never bound. The output id and 24 inputs must be
// bound in the order of the 25 placeholders in the call text.
DbResult<DbId> SharedAlarmCalls::SaveSharedAlarm(SharedAlarmRec rec) {
  // The procedure gives the new id, or its duplicate code; -1 stays when it
  // gives NULL.
  constexpr DbId kDuplicateRow(-2);
  DbId id = DbId::None();
  DbCall call(db_, "sp_SaveSharedAlarmNoDupeSQLNow2");
  if (!call.Ready()) return DbStatus::kFailed;
  ParamBinder& p = call.Params();
  p.Id(SQL_PARAM_OUTPUT, &id);
  p.Char(4, rec.account);
  p.IntegerU16(rec.csid);
  p.IntegerU16(rec.city);
  p.Char(30, rec.automationText);
  p.Smallint(rec.rxLine);
  p.Char(2, rec.source);
  p.Timestamp(ToTimestamp(rec.time));
  p.Char(50, rec.description);
  p.Char(12, rec.macText);
  p.Char(60, rec.extraText);
  p.IntegerU32(rec.type);
  p.IntegerU32(rec.delay);
  p.IntegerU32(rec.sequence);
  p.IntegerU32(rec.recordFlag);
  p.Binary(sizeof rec.body, rec.body, sizeof rec.body);
  p.Binary(sizeof rec.storedMessage, rec.storedMessage, sizeof rec.storedMessage);
  p.IntegerU32(rec.flags);
  p.IntegerU32(rec.storedLength);
  p.IntegerU32(rec.prefixLength);
  p.Binary(sizeof rec.eventData, rec.eventData, sizeof rec.eventData);
  p.Smallint(rec.origin);
  p.Char(20, rec.peerIP);
  p.Char(20, rec.localIP);
  p.IntegerU32(rec.connectionKind);
  SQLRETURN rc = call.Execute(
      u"{call sp_SaveSharedAlarmNoDupeSQLNow2(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}");
  // SQL_SUCCESS_WITH_INFO is reported but still counts as success; only a plain SQL_SUCCESS marks
  // the call succeeded below.
  if (rc != SQL_SUCCESS) call.ReportStatement("SQLExecute(call sp_SaveSharedAlarmNoDupeSQLNow2) Failed\n\n");
  if (!SQL_SUCCEEDED(rc)) return DbStatus::kFailed;
  // ODBC output parameters are filled only once all results are consumed, so the id is checked
  // after draining.
  call.DrainResults();
  if (rc == SQL_SUCCESS) call.Succeed();
  // The returned id decides the outcome: -2 gives kDuplicate, none (NULL) gives kFailed, and any
  // other value is the new id.
  if (id == kDuplicateRow) return DbStatus::kDuplicate;
  if (id.IsNone()) return DbStatus::kFailed;
  return id;
}

bool SharedAlarmCalls::GetMatchingAlarmDB(std::uint16_t city, std::uint16_t csid, const char* account,
                                          std::uint32_t sequence, SharedAlarmRec& rec) {
  // Only the first row is kept, because the lambda returns false to stop after it. rec is replaced
  // by a whole fresh record, so nothing of its old contents survives a hit.
  DbCall call(db_, kMatchTexts.label);
  if (!call.Ready()) return false;
  call.Params().IntegerU16(city);
  call.Params().IntegerU16(csid);
  // A null account binds as an empty text.
  call.Params().Char(4, account ? account : "");
  call.Params().IntegerU32(sequence);
  // RunRead's -1 (failure) and 0 (no row) both give false.
  return RunRead(db_, call, kMatchTexts, [&rec](const SharedAlarmRec& row) {
           rec = row;
           return false;
         }) > 0;
}

bool SharedAlarmCalls::GetNextPingableAlarmDB(const char* macText, SharedAlarmRec& rec) {
  DbCall call(db_, kPingTexts.label);
  if (!call.Ready()) return false;
  call.Params().Char(12, macText ? macText : "");
  return RunRead(db_, call, kPingTexts, [&rec](const SharedAlarmRec& row) {
           rec = row;
           return false;
         }) > 0;
}

bool SharedAlarmCalls::GetNextReadyToSendSharedAlarm(std::uint16_t city, std::uint16_t csid,
                                                     std::vector<SharedAlarmRec>& list) {
  DbCall call(db_, kReadyTexts.label);
  if (!call.Ready()) return false;
  call.Params().IntegerU16(city);
  call.Params().IntegerU16(csid);
  // Rows are appended without clearing list, so earlier entries stay. A fetch error after some
  // rows still returns true with those rows in the list.
  return RunRead(db_, call, kReadyTexts, [&list](const SharedAlarmRec& row) {
           list.push_back(row);
           return true;
         }) > 0;
}

bool SharedAlarmCalls::UpdateSharedMessageStatus(DbId sharedId, std::uint32_t state, int closeFlag) {
  DbCall call(db_, "sp_UpdateSharedMessageStatus");
  if (!call.Ready()) return false;
  call.Params().Id(SQL_PARAM_INPUT, &sharedId);
  call.Params().IntegerU32(state);
  // Both procedures take the same two parameters; the DbCall label stays
  // sp_UpdateSharedMessageStatus either way.
  SQLRETURN rc = call.Execute(closeFlag == 1 ? u"{call sp_UpdateSharedMessageStatusClose(?,?)}"
                                             : u"{call sp_UpdateSharedMessageStatus(?,?)}");
  // Only SQL_ERROR is reported; other unsuccessful returns, such as SQL_NO_DATA, just give false.
  if (!SQL_SUCCEEDED(rc)) {
    if (rc == SQL_ERROR) call.ReportStatement("SQLExecute(call sp_UpdateSharedMessageStatus) Failed\n\n");
    return false;
  }
  call.DrainResults();
  call.Succeed();
  return true;
}

bool SharedAlarmCalls::CheckForExpiredSharedMessages() {
  DbCall call(db_, "sp_CheckForExpiredSharedMessages");
  if (!call.Ready()) return false;
  const SQLRETURN rc = call.Execute(u"{call sp_CheckForExpiredSharedMessages}");
  if (!SQL_SUCCEEDED(rc)) {
    // 64 bytes hold the 40-character prefix, any int value and the NUL.
    char text[64];
    std::snprintf(text, sizeof text, "sp_CheckForExpiredShareMessages returns %d",
                  static_cast<int>(rc));
    db_.WriteLog(text);
    call.ReportStatement("sp_CheckForExpiredSharedMessages\n\n");
    return false;
  }
  call.DrainResults();
  call.Succeed();
  return true;
}
