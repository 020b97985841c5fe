#include "data/HistoryCalls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "data/DbCall.h"
#include "data/JsonText.h"
#include "data/QueryMaker.h"
#include "foundation/HexText.h"
#include "foundation/Utf16.h"

namespace {

constexpr char16_t kRowWiseCallText[] =
    u"{call sp_SaveNewAlarm4(?,?,?,?,?,?,?,?,?, ?,?,?,?,?,?,?,?,?)}";
constexpr char16_t kBatchCallText[] = u"{call sp_SaveNewAlarms(?)}";

// Column sizes of the text parameters.
constexpr std::size_t kAccountChars = 4;
constexpr std::size_t kAutomationChars = 30;
constexpr std::size_t kSourceChars = 2;
constexpr std::size_t kDescriptionChars = 50;
constexpr std::size_t kMACChars = 12;
constexpr std::size_t kExtraChars = 60;
constexpr std::size_t kIPChars = 30;

// One element of the parameter array as the driver reads it: every bound
// value followed by its length/indicator, texts as UTF-16 (the one codec of
// the data layer). Parameter n of row k lies at the same place in row k as
// in row 0, so the row size is the bind type.
struct BoundRow {
  char16_t account[kAccountChars + 1];
  SQLLEN accountInd;
  std::uint16_t csid;
  SQLLEN csidInd;
  std::uint16_t city;
  SQLLEN cityInd;
  char16_t automationText[kAutomationChars + 1];
  SQLLEN automationTextInd;
  std::int16_t rxLine;
  SQLLEN rxLineInd;
  char16_t source[kSourceChars + 1];
  SQLLEN sourceInd;
  SQL_TIMESTAMP_STRUCT time;
  SQLLEN timeInd;
  char16_t description[kDescriptionChars + 1];
  SQLLEN descriptionInd;
  char16_t macText[kMACChars + 1];
  SQLLEN macTextInd;
  char16_t extraText[kExtraChars + 1];
  SQLLEN extraTextInd;
  std::uint32_t type;
  SQLLEN typeInd;
  std::uint32_t delay;
  SQLLEN delayInd;
  std::uint8_t rawData[sizeof AlarmHistoryRow::rawData];
  SQLLEN rawDataInd;
  std::int16_t origin;
  SQLLEN originInd;
  char16_t peerIP[kIPChars + 1];
  SQLLEN peerIPInd;
  char16_t localIP[kIPChars + 1];
  SQLLEN localIPInd;
  std::uint32_t connectionKind;
  SQLLEN connectionKindInd;
  std::uint8_t recordKey[sizeof AlarmHistoryRow::recordKey];
  SQLLEN recordKeyInd;
};

// A row text field that may lack its terminator as UTF-16, cut to at most
// `units` units (never half a pair): what either call passes of it.
template <std::size_t M>
std::u16string CutText(const char (&from)[M], std::size_t units) {
  const std::u16string wide = ToUtf16(std::string_view(from, strnlen(from, M)));
  return std::u16string(CutUtf16(wide, units));
}

// The field as a terminated UTF-16 text of at most N-1 units.
template <std::size_t N, std::size_t M>
void PutText(char16_t (&to)[N], SQLLEN& indicator, const char (&from)[M]) {
  const std::u16string cut = CutText(from, N - 1);
  std::memcpy(to, cut.data(), cut.size() * sizeof(char16_t));
  to[cut.size()] = u'\0';
  indicator = SQL_NTS;
}

bool HasRecordKey(const AlarmHistoryRow& row) {
  return std::any_of(std::begin(row.recordKey), std::end(row.recordKey),
                     [](std::uint8_t byte) { return byte != 0; });
}

void Fill(BoundRow& b, const AlarmHistoryRow& row) {
  b = BoundRow{};
  PutText(b.account, b.accountInd, row.account);
  b.csid = row.csid;
  b.city = row.city;
  PutText(b.automationText, b.automationTextInd, row.automationText);
  b.rxLine = row.rxLine;
  PutText(b.source, b.sourceInd, row.source);
  b.time = ToTimestamp(row.time);
  b.timeInd = sizeof b.time;
  PutText(b.description, b.descriptionInd, row.description);
  PutText(b.macText, b.macTextInd, row.macText);
  PutText(b.extraText, b.extraTextInd, row.extraText);
  b.type = row.type;
  b.delay = row.delay;
  std::memcpy(b.rawData, row.rawData, sizeof b.rawData);
  b.rawDataInd = sizeof b.rawData;
  b.origin = row.origin;
  PutText(b.peerIP, b.peerIPInd, row.peerIP);
  PutText(b.localIP, b.localIPInd, row.localIP);
  b.connectionKind = row.connectionKind;
  std::memcpy(b.recordKey, row.recordKey, sizeof b.recordKey);
  b.recordKeyInd = HasRecordKey(row) ? static_cast<SQLLEN>(sizeof b.recordKey) : SQL_NULL_DATA;
}

// Binds the 18 parameters to row 0's fields, in the procedure's order.
bool BindRow0(SQLHSTMT st, BoundRow& b) {
  SQLUSMALLINT n = 1;
  auto in = [st, &n](SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits,
                     void* value, SQLLEN length, SQLLEN* indicator) {
    return SQL_SUCCEEDED(SQLBindParameter(st, n++, SQL_PARAM_INPUT, cType, sqlType, size, digits,
                                          value, length, indicator));
  };
  auto text = [&in](char16_t* value, std::size_t chars, SQLLEN* indicator) {
    return in(SQL_C_WCHAR, SQL_WVARCHAR, chars, 0, value,
              static_cast<SQLLEN>((chars + 1) * sizeof(char16_t)), indicator);
  };
  constexpr SQLULEN kTimestampSize = 23;
  constexpr SQLSMALLINT kTimestampDigits = 3;
  return text(b.account, kAccountChars, &b.accountInd) &&
         in(SQL_C_USHORT, SQL_INTEGER, 0, 0, &b.csid, 0, &b.csidInd) &&
         in(SQL_C_USHORT, SQL_INTEGER, 0, 0, &b.city, 0, &b.cityInd) &&
         text(b.automationText, kAutomationChars, &b.automationTextInd) &&
         in(SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &b.rxLine, 0, &b.rxLineInd) &&
         text(b.source, kSourceChars, &b.sourceInd) &&
         in(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, kTimestampSize, kTimestampDigits, &b.time,
            sizeof b.time, &b.timeInd) &&
         text(b.description, kDescriptionChars, &b.descriptionInd) &&
         text(b.macText, kMACChars, &b.macTextInd) &&
         text(b.extraText, kExtraChars, &b.extraTextInd) &&
         in(SQL_C_ULONG, SQL_INTEGER, 0, 0, &b.type, 0, &b.typeInd) &&
         in(SQL_C_ULONG, SQL_INTEGER, 0, 0, &b.delay, 0, &b.delayInd) &&
         in(SQL_C_BINARY, SQL_VARBINARY, sizeof b.rawData, 0, b.rawData, sizeof b.rawData,
            &b.rawDataInd) &&
         in(SQL_C_SSHORT, SQL_SMALLINT, 0, 0, &b.origin, 0, &b.originInd) &&
         text(b.peerIP, kIPChars, &b.peerIPInd) && text(b.localIP, kIPChars, &b.localIPInd) &&
         in(SQL_C_ULONG, SQL_INTEGER, 0, 0, &b.connectionKind, 0, &b.connectionKindInd) &&
         in(SQL_C_BINARY, SQL_VARBINARY, sizeof b.recordKey, 0, b.recordKey, sizeof b.recordKey,
            &b.recordKeyInd);
}

SQLPOINTER AttrValue(std::size_t value) { return reinterpret_cast<SQLPOINTER>(value); }

// The row-wise call: sp_SaveNewAlarm4 prepared once and executed over a
// row-wise parameter array; the driver writes each row's status.
HistorySave SaveRowWise(QueryMaker& qm, std::span<const AlarmHistoryRow> rows, SQLULEN& processed,
                        std::span<SQLUSMALLINT> statuses) {
  DbCall call(qm, "sp_SaveNewAlarm4");
  if (!call.HasConnection()) return HistorySave::kNoLink;
  if (!call.Ready()) return HistorySave::kNotStored;
  const std::unique_ptr<BoundRow[]> bound(new (std::nothrow) BoundRow[rows.size()]);
  if (!bound) return HistorySave::kNotStored;
  for (std::size_t i = 0; i < rows.size(); ++i) Fill(bound[i], rows[i]);

  const auto failed = [&call] {
    return call.LinkLost() ? HistorySave::kNoLink : HistorySave::kNotStored;
  };
  SQLHSTMT st = call.Statement();
  if (!SQL_SUCCEEDED(call.Prepare(kRowWiseCallText))) return failed();
  SQLSetStmtAttrW(st, SQL_ATTR_PARAM_BIND_TYPE, AttrValue(sizeof(BoundRow)), 0);
  SQLRETURN rc = SQLSetStmtAttrW(st, SQL_ATTR_PARAMSET_SIZE, AttrValue(rows.size()), 0);
  if (rc == SQL_INVALID_HANDLE || rc == SQL_ERROR) {
    call.ReportStatement("SQLSetStmtAttr(BIND_TYPE) Failed\n\n");
  }
  SQLSetStmtAttrW(st, SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0);
  SQLSetStmtAttrW(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  if (!BindRow0(st, bound[0])) return HistorySave::kNotStored;

  rc = call.ExecutePrepared();
  if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) {
    call.ReportStatement("SQLExecute(call sp_SaveNewAlarm4) Failed");
  }
  if (SQL_SUCCEEDED(rc)) call.DrainResults();
  if (rc != SQL_SUCCESS) return failed();
  call.Succeed();
  return HistorySave::kStored;
}

// ,"name":"text" with the text as UTF-8, escaped.
void AppendText(std::string& json, const char* name, std::u16string_view text) {
  json += ",\"";
  json += name;
  json += "\":";
  AppendJsonString(json, ToUtf8(text));
}

// ,"name":"hex digits" of `size` bytes, which the server decodes exactly.
void AppendHex(std::string& json, const char* name, const std::uint8_t* bytes, std::size_t size) {
  json += ",\"";
  json += name;
  json += "\":\"";
  const std::size_t at = json.size();
  json.resize(at + 2 * size + 1);
  BytesToHexText(bytes, size, json.data() + at, 2 * size + 1);
  json.back() = '"';  // over the terminator
}

// Row `n` as sp_SaveNewAlarms reads it, each value as the row-wise call
// binds it (texts cut alike, the same timestamp).
void AppendRowJson(std::string& json, std::size_t n, const AlarmHistoryRow& row) {
  const SQL_TIMESTAMP_STRUCT ts = ToTimestamp(row.time);
  char head[256];
  std::snprintf(head, sizeof head,
                "%s{\"n\":%zu,\"csid\":%u,\"city\":%u,\"rx_line\":%d,"
                "\"ts\":\"%04d-%02u-%02u %02u:%02u:%02u.%03u\",\"msg_type\":%u,\"delay\":%u,"
                "\"origin\":%d,\"kind\":%u",
                n ? "," : "", n, unsigned{row.csid}, unsigned{row.city}, int{row.rxLine},
                int{ts.year}, unsigned{ts.month}, unsigned{ts.day}, unsigned{ts.hour},
                unsigned{ts.minute}, unsigned{ts.second}, unsigned{ts.fraction / 1000000},
                unsigned{row.type}, unsigned{row.delay}, int{row.origin},
                unsigned{row.connectionKind});
  json += head;
  AppendText(json, "acct", CutText(row.account, kAccountChars));
  AppendText(json, "auto_text", CutText(row.automationText, kAutomationChars));
  AppendText(json, "src", CutText(row.source, kSourceChars));
  AppendText(json, "descr", CutText(row.description, kDescriptionChars));
  AppendText(json, "mac", CutText(row.macText, kMACChars));
  AppendText(json, "extra", CutText(row.extraText, kExtraChars));
  AppendText(json, "peer_ip", CutText(row.peerIP, kIPChars));
  AppendText(json, "local_ip", CutText(row.localIP, kIPChars));
  AppendHex(json, "raw", row.rawData, sizeof row.rawData);
  if (HasRecordKey(row)) {
    AppendHex(json, "rkey", row.recordKey, sizeof row.recordKey);
  } else {
    json += ",\"rkey\":null";
  }
  json += '}';
}

enum class BatchResult { kStored, kFailed, kNoLink };

// A batch text of about 600 bytes a row.
constexpr std::size_t kJsonBytesPerRow = 768;

// Binds the rows as the one JSON text parameter of sp_SaveNewAlarms. False
// when the text cannot be had (no memory) or not bound.
bool BindBatch(DbCall& call, std::span<const AlarmHistoryRow> rows) {
  try {
    std::string json;
    json.reserve(rows.size() * kJsonBytesPerRow);
    json += '[';
    for (std::size_t n = 0; n < rows.size(); ++n) AppendRowJson(json, n, rows[n]);
    json += ']';
    // Never cut: a character is at least one byte.
    return call.Params().Char(json.size(), json);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The one-statement call: every row in one call of sp_SaveNewAlarms, all
// stored or none. A success with information stored them too (the
// statement ran); the information is logged.
BatchResult SaveInOneStatement(QueryMaker& qm, std::span<const AlarmHistoryRow> rows) {
  DbCall call(qm, "sp_SaveNewAlarms");
  if (!call.HasConnection()) return BatchResult::kNoLink;
  if (!call.Ready() || !BindBatch(call, rows)) return BatchResult::kFailed;
  const SQLRETURN rc = call.Execute(kBatchCallText);
  if (rc != SQL_SUCCESS) call.ReportStatement("SQLExecute(call sp_SaveNewAlarms) Failed");
  if (!SQL_SUCCEEDED(rc)) return call.LinkLost() ? BatchResult::kNoLink : BatchResult::kFailed;
  call.DrainResults();
  call.Succeed();
  return BatchResult::kStored;
}

}  // namespace

HistoryCalls QueryMaker::History() { return HistoryCalls(*this); }

HistorySave HistoryCalls::SaveAlarmRecsArray(std::span<const AlarmHistoryRow> rows,
                                             SQLULEN& processed, std::span<SQLUSMALLINT> statuses) {
  processed = 0;
  // A row no call reaches keeps "unused", so it is never taken for stored.
  std::fill_n(statuses.begin(), std::min(rows.size(), statuses.size()), SQL_PARAM_UNUSED);
  if (rows.empty() || rows.size() > kAlarmHistoryBatchSize || statuses.size() < rows.size()) {
    return HistorySave::kNotStored;
  }
  switch (SaveInOneStatement(db_, rows)) {
    case BatchResult::kStored:
      std::fill_n(statuses.begin(), rows.size(), SQL_PARAM_SUCCESS);
      processed = rows.size();
      return HistorySave::kStored;
    case BatchResult::kNoLink:
      return HistorySave::kNoLink;
    case BatchResult::kFailed:
      break;
  }
  // A row broke a check, or the call failed otherwise: row by row, each
  // row that fails inside the procedure is kept in its error table.
  return SaveRowWise(db_, rows, processed, statuses);
}
