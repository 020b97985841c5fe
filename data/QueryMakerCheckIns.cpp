/*
 * Records a batch of check-ins with one stored-procedure call. BatchJson writes the batch as a
 * JSON array in which "n" is each entry's index. RecordCheckIns passes that array as its only
 * parameter and reads back rows of (ordinal, code), writing each code into the matching entry's
 * restoreCode.
 */
#include <cstdio>
#include <string>
#include <string_view>

#include "data/DbCall.h"
#include "data/JsonText.h"
#include "data/QueryMaker.h"

namespace {

// The batch as the procedure reads it: [{"n":0,"id":7,"ip":"…","ver":"…"},…].
std::string BatchJson(const std::vector<CheckInBatch::CheckIn>& batch) {
  std::string json = "[";
  for (std::size_t i = 0; i < batch.size(); ++i) {
    char head[64];
    // "%.0f" prints the id without decimals, so 7.0 becomes 7; every entry after the first starts
    // with a comma, so a batch of two gives [{"n":0,…},{"n":1,…}].
    std::snprintf(head, sizeof head, "%s{\"n\":%zu,\"id\":%.0f,\"ip\":", i ? "," : "", i,
                  batch[i].id);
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

bool QueryMaker::RecordCheckIns(std::vector<CheckInBatch::CheckIn>& batch) {
  // Every entry starts at -1, so one the procedure gives no row for keeps -1, and so does the
  // whole batch when the call fails.
  for (CheckInBatch::CheckIn& c : batch) c.restoreCode = -1;
  if (batch.empty()) return true;
  DbCall call(*this, "sp_RecordCheckIns");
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
    // An ordinal that is negative, left at -1 by a NULL column, or past the batch is ignored
    // instead of being used as an index.
    if (ordinal >= 0 && static_cast<std::size_t>(ordinal) < batch.size()) {
      batch[static_cast<std::size_t>(ordinal)].restoreCode = code;
    }
  }
  // Codes read before a failed fetch stay in their entries even though the call reports failure.
  if (call.LastFetch() == SQL_ERROR) return false;
  call.Succeed();
  return true;
}
