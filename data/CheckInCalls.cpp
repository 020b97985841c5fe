/*
 * Records communicator check-ins through DbCall stored-procedure calls. One call sends a JSON
 * batch, and its result rows carry each entry's ordinal and restore code. Two single check-in
 * calls, by id and by MAC, get the restore code as a return value or as column 1 of a row. Each
 * call reports a failed execute and reaches Succeed only on its success path.
 */
#include "data/CheckInCalls.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "data/DbCall.h"
#include "data/JsonText.h"
#include "data/QueryMaker.h"

namespace {

constexpr std::size_t kMacTextChars = 12;

// The batch as the procedure reads it: [{"n":0,"id":7,"ip":"…","ver":"…"},…].
std::string BatchJson(const std::vector<CheckInBatch::CheckIn>& batch) {
  std::string json = "[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    char head[64];
    // The position "n" is how result rows find their check-in; the id is printed from value() with
    // no decimals.
    std::snprintf(head, sizeof head, "%s{\"n\":%zu,\"id\":%.0f,\"ip\":", i ? "," : "", i,
                  batch[i].id.value());
    json += head;
    AppendJsonString(json, batch[i].ip);
    json += ",\"ver\":";
    AppendJsonString(json, batch[i].version);
    json += '}';
  }
  json += ']';
  return json;
}

}  // namespace

CheckInCalls QueryMaker::CheckIns() { return CheckInCalls(*this); }

bool CheckInCalls::RecordCheckIns(std::vector<CheckInBatch::CheckIn>& batch) {
  // Preset to -1, so an entry with no returned row, or every entry after a failure, reads -1.
  for (CheckInBatch::CheckIn& c : batch) c.restoreCode = -1;
  // An empty batch succeeds with no database call.
  if (batch.empty()) return true;
  DbCall call(db_, "sp_RecordCheckIns");
  if (!call.Ready()) return false;
  const std::string json = BatchJson(batch);
  // Never cut: a character is at least one byte.
  call.Params().Char(json.size(), json);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_RecordCheckIns(?)}"))) {
    call.ReportStatement("Record Check-ins Failed");
    return false;
  }
  while (call.Fetch()) {
    std::int32_t ordinal = -1;
    std::int16_t code = -1;
    GetS32(call.Statement(), 1, ordinal);
    GetS16(call.Statement(), 2, code);
    // Rows whose ordinal falls outside the batch are ignored; a later row for the same ordinal
    // overwrites an earlier one.
    if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < batch.size()) {
      batch[static_cast<std::size_t>(ordinal)].restoreCode = code;
    }
  }
  // A fetch that ends in an error fails the whole call, even though some codes may already be set.
  if (call.LastFetch() == SQL_ERROR) return false;
  call.Succeed();
  return true;
}

bool CheckInCalls::UpdateLastHeardCheckRestoreSubId(DbId id, const char* ipText,
                                                    const char* versionText,
                                                    std::int16_t& restoreCode,
                                                    const char16_t* statusText,
                                                    std::uint32_t valueA, std::uint32_t valueB) {
  DbCall call(db_, "sp_UpdateLastHeardCheckRestoreSubIdSQLNow");
  if (!call.Ready()) return false;
  std::int16_t result = 0;
  DbId idValue = id;
  ParamBinder& p = call.Params();
  // Bound first because the call text starts with "? =", which makes the return value parameter 1;
  // the others follow in placeholder order.
  p.OutSmallint(&result);
  p.Id(SQL_PARAM_INPUT, &idValue);
  // Null texts are bound as empty strings.
  p.Char(16, ipText ? ipText : "");
  p.Char(19, versionText ? versionText : "");
  p.WChar(199, statusText ? std::u16string_view(statusText) : std::u16string_view());
  p.IntegerU32(valueA);
  p.IntegerU32(valueB);
  if (!SQL_SUCCEEDED(call.Execute(u"{? = call sp_UpdateLastHeardCheckRestoreSubIdSQLNow2(?,?,?,?,?,?)}"))) {
    call.ReportStatement("Update Last Heard Failed");
    return false;
  }
  // ODBC fills output parameters only once every result is processed, so result is read after the
  // drain.
  call.DrainResults();
  restoreCode = result;
  call.Succeed();
  return true;
}

bool CheckInCalls::UpdateLastHeardCheckRestoreMAC(const char* macText, const char* ipText,
                                                  const char* versionText, int& restoreCode,
                                                  const char16_t* statusText, std::uint16_t city,
                                                  std::uint16_t csid, const char* account,
                                                  std::uint32_t value) {
  // Set before any early return, so every failure leaves -1.
  restoreCode = -1;
  DbCall call(db_, "sp_UpdateLastHeardCheckRestoreMACSQLNow");
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  p.Char(kMacTextChars, macText ? macText : "");
  p.Char(16, ipText ? ipText : "");
  p.Char(19, versionText ? versionText : "");
  p.WChar(199, statusText ? std::u16string_view(statusText) : std::u16string_view());
  // The binding order, csid before city, differs from the argument order.
  p.IntegerU16(csid);
  p.IntegerU16(city);
  p.Char(4, account ? account : "");
  p.IntegerU32(value);
  // The return-value form would take the only row; the restore code is
  // column 1 of the row instead.
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_UpdateLastHeardCheckRestoreMACSQLNow2(?,?,?,?,?,?,?,?)}"))) {
    call.ReportStatement("Update Last Heard Failed");
    return false;
  }
  if (call.Fetch()) {
    std::int32_t code = -1;
    // A NULL column keeps -1.
    if (GetS32(call.Statement(), 1, code).HasValue()) restoreCode = code;
  }
  call.Succeed();
  return true;
}
