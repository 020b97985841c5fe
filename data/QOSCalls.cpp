/*
 * Stores a QOS report and reads back QOS summaries. SaveQOS first stores a header row through
 * sp_SaveQOSHeader2, whose output id links the one sp_SaveQOSCellInfo2 row per cell. Header fields
 * come from the report by byte offset via QOSNumber and from the message header bytes.
 * GetQOSSummary reads rows by subscriber id, MAC, city, CSID or account and appends them to the
 * caller's list only after all were fetched.
 */
#include "data/QOSCalls.h"

#include <cstdio>
#include <ctime>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/TextBounds.h"

namespace {

// Report offsets whose numbers are bound as UTC timestamps, between the numbers at 0, 4, 8 and the
// six at these offsets.
constexpr std::size_t kReportTimeOffsets[2] = {12, 16};
constexpr std::size_t kReportNumberOffsets[6] = {20, 24, 28, 32, 36, 40};

// A report time (seconds since 1970, UTC) as a timestamp parameter.
SQL_TIMESTAMP_STRUCT UtcTimestamp(std::uint32_t seconds) {
  // Converted with gmtime_r, so 0 becomes 1970-01-01 00:00:00 whatever the local zone.
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  return ToTimestamp(FromTm(utc));
}

// First byte high: {0x12, 0x34} gives 0x1234.
std::uint16_t BigEndian16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

constexpr char kSummaryFailed[] = "Get QOS Failed\n\n";

// The current summary row: id, MAC text (13 bytes), time, then the eight
// numbers of columns 4 to 11.
QOSSummaryRec ReadSummaryRow(QueryMaker& qm, SQLHSTMT st) {
  QOSSummaryRec rec;
  GetId(st, 1, rec.subscriberId);
  // 14 zeroed bytes with only 13 read, so CopyBounded always gets a terminated string.
  char mac[14] = {};
  GetBinary(st, 2, mac, 13);
  CopyBounded(rec.macText, sizeof rec.macText, mac);
  GetTimestamp(st, 3, rec.time);
  GetU32(st, 4, rec.lineVoltage);
  GetU32(st, 5, rec.batteryVoltage);
  GetU32(st, 6, rec.receiverLevel);
  GetU32(st, 7, rec.minSignal);
  // Only column 8's SQL_ERROR is reported; the results of the other column reads are not checked.
  if (GetU32(st, 8, rec.maxSignal).rc == SQL_ERROR) {
    qm.ProcessErrorMsg(SQL_HANDLE_STMT, st, kSummaryFailed);
  }
  GetU32(st, 9, rec.messageType);
  GetU32(st, 10, rec.fiveBars);
  GetU32(st, 11, rec.radioTechnology);
  return rec;
}

}  // namespace

QOSCalls QueryMaker::QOS() { return QOSCalls(*this); }

bool QOSCalls::SaveQOS(const QOSRec& rec) {
  // Stays None unless the procedure writes the id, and a None id fails the save at the check after
  // draining.
  DbId headerId = DbId::None();
  {
    DbCall call(db_, "sp_SaveQOSHeader2");
    if (!call.Ready()) return false;
    const QOSTexts texts = QOSReportTexts(rec);
    char account[5];
    // Header bytes 6 and 7 become four hex digits of account text.
    std::snprintf(account, sizeof account, "%2.2X%2.2X", rec.header[6], rec.header[7]);
    DbId subscriberId = rec.subscriberId;
    ParamBinder& p = call.Params();
    p.Id(SQL_PARAM_OUTPUT, &headerId);
    p.Binary(QOSRec::kReportSize, rec.report, QOSDataLength(rec.qosType));
    p.Timestamp(ToTimestamp(rec.receiveTime));
    p.Id(SQL_PARAM_INPUT, &subscriberId);
    p.Char(4, account);
    p.IntegerU16(BigEndian16(rec.header + 4));
    p.IntegerU16(BigEndian16(rec.header + 2));
    p.Char(12, rec.macText);
    p.Smallint(static_cast<std::int16_t>(rec.qosType));
    // Placeholder count: the id, report, time, subscriber, account, two header words, MAC and
    // type, then 3 numbers, 2 times, 6 numbers, 2 texts, 1 number and 1 text, making 24.
    for (std::size_t offset : {0u, 4u, 8u}) p.BigintU32(QOSNumber(rec, offset));
    for (std::size_t offset : kReportTimeOffsets) p.Timestamp(UtcTimestamp(QOSNumber(rec, offset)));
    for (std::size_t offset : kReportNumberOffsets) p.BigintU32(QOSNumber(rec, offset));
    p.Char(20, texts.first);
    p.Char(15, texts.second);
    // The number at offset 44 is sent only for type 21; every other type binds 0.
    p.BigintU32(rec.qosType == 21 ? QOSNumber(rec, 44) : 0);
    p.Char(35, texts.third);
    SQLRETURN rc = call.Execute(
        u"{call sp_SaveQOSHeader2(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}");
    // A request for data at execution ends the call with one SQLParamData, and the save fails
    // without cell rows.
    if (rc == SQL_NEED_DATA) {
      SQLPOINTER token = nullptr;
      SQLParamData(call.Statement(), &token);
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
      if (rc == SQL_ERROR) call.ReportStatement("Insert into QOS Failed\n\n");
      return false;
    }
    call.DrainResults();
    if (headerId.IsNone()) return false;
    call.Succeed();
  }
  // A cell that fails is skipped, and once the header is stored SaveQOS still returns true.
  const int cells = QOSCellCount(rec.qosType);
  for (int i = 0; i < cells; ++i) {
    // 13 values plus the output id, cell index and header id fill the 16 placeholders.
    std::uint32_t values[13];
    QOSCellValues(rec, i, values);
    DbCall call(db_, "sp_SaveQOSCellInfo2");
    if (!call.Ready()) continue;
    DbId cellId = DbId::None();
    ParamBinder& p = call.Params();
    p.Id(SQL_PARAM_OUTPUT, &cellId);
    p.Smallint(static_cast<std::int16_t>(i));
    p.Id(SQL_PARAM_INPUT, &headerId);
    for (std::uint32_t v : values) p.BigintU32(v);
    SQLRETURN rc = call.Execute(u"{call sp_SaveQOSCellInfo2(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}");
    if (!SQL_SUCCEEDED(rc)) {
      if (rc == SQL_ERROR) call.ReportStatement("Insert into QOSCell Failed\n\n");
      continue;
    }
    call.DrainResults();
    call.Succeed();
  }
  return true;
}

bool QOSCalls::GetQOSSummary(std::vector<QOSSummaryRec>& list, DbId subscriberId,
                             const char* macText, std::uint16_t city, std::uint16_t csid,
                             const char* account) {
  DbCall call(db_, "sp_GetQOSSummaryBySubIdOrMAC");
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  p.Id(SQL_PARAM_INPUT, &subscriberId);
  if (macText != nullptr) {
    p.Char(12, macText);
  } else {
    p.CharNull(12);
  }
  p.IntegerU16(city);
  p.IntegerU16(csid);
  if (account != nullptr) {
    p.Char(4, account);
  } else {
    p.CharNull(4);
  }
  const SQLRETURN rc = call.Execute(u"{call sp_GetQOSSummaryBySubIdOrMAC(?,?,?,?,?)}");
  // Only SQL_ERROR is reported; every non-success code still fails.
  if (rc == SQL_ERROR) call.ReportStatement(kSummaryFailed);
  if (!SQL_SUCCEEDED(rc)) return false;
  // Rows gather here and reach `list` only when fetching ended without an error, so a failure
  // leaves `list` untouched.
  std::vector<QOSSummaryRec> rows;
  while (call.Fetch()) rows.push_back(ReadSummaryRow(db_, call.Statement()));
  if (call.LastFetch() == SQL_ERROR) return false;
  list.insert(list.end(), rows.begin(), rows.end());
  call.Succeed();
  return true;
}
