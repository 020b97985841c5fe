/*
 * Saves one QOS report in two steps: a header row through sp_SaveQOSHeader2, then one row per cell
 * through sp_SaveQOSCellInfo2, each linked by the header's output id. Header parameters come from
 * fixed byte offsets of the report read by QOSNumber, and some of them are converted from UTC
 * seconds to timestamps. A header failure stops the save, while a cell failure skips only that
 * cell and true is still returned.
 */
#include <cstdio>
#include <ctime>

#include "data/DbCall.h"
#include "data/QueryMaker.h"

namespace {

// Report offsets whose numbers are seconds since 1970, bound as timestamps right after the three
// plain numbers at 0, 4 and 8.
constexpr std::size_t kReportTimeOffsets[2] = {12, 16};
// Report offsets bound as plain numbers, in this order, after the two timestamps.
constexpr std::size_t kReportNumberOffsets[6] = {20, 24, 28, 32, 36, 40};

// A report time (seconds since 1970, UTC) as a timestamp parameter.
SQL_TIMESTAMP_STRUCT UtcTimestamp(std::uint32_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // The seconds are broken down in UTC, not local time, so 86400 gives 1970-01-02 00:00:00.
  gmtime_r(&t, &utc);
  SystemTime st;
  st.year = static_cast<std::uint16_t>(utc.tm_year + 1900);
  st.month = static_cast<std::uint16_t>(utc.tm_mon + 1);
  st.day = static_cast<std::uint16_t>(utc.tm_mday);
  st.hour = static_cast<std::uint16_t>(utc.tm_hour);
  st.minute = static_cast<std::uint16_t>(utc.tm_min);
  st.second = static_cast<std::uint16_t>(utc.tm_sec);
  return ToTimestamp(st);
}

std::uint16_t BigEndian16(const std::uint8_t* p) {
  // The first byte is the high one, so bytes 0x01 0x02 give 258.
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

bool QueryMaker::SaveQOS(const QOSRec& rec) {
  // Stays -1 unless the procedure writes its output parameter; it is checked after the call and
  // then bound as every cell's header id.
  double headerId = -1;
  {
    DbCall call(*this, "sp_SaveQOSHeader2");
    if (!call.Ready()) return false;
    const QOSTexts texts = QOSReportTexts(rec);
    char account[5];
    // Two header bytes as four upper-case hex digits, so 0x1A and 0x05 give "1A05"; the fifth byte
    // holds the terminator.
    std::snprintf(account, sizeof account, "%2.2X%2.2X", rec.header[6], rec.header[7]);
    double subscriberId = rec.subscriberId;
    ParamBinder& p = call.Params();
    p.Double(SQL_PARAM_OUTPUT, &headerId);
    p.Binary(QOSRec::kReportSize, rec.report, QOSDataLength(rec.qosType));
    p.Timestamp(ToTimestamp(rec.receiveTime));
    p.Double(SQL_PARAM_INPUT, &subscriberId);
    p.Char(4, account);
    p.IntegerU16(BigEndian16(rec.header + 4));
    p.IntegerU16(BigEndian16(rec.header + 2));
    p.Char(12, rec.macText);
    p.Smallint(static_cast<std::int16_t>(rec.qosType));
    for (std::size_t offset : {0u, 4u, 8u}) p.BigintU32(QOSNumber(rec, offset));
    for (std::size_t offset : kReportTimeOffsets) p.Timestamp(UtcTimestamp(QOSNumber(rec, offset)));
    for (std::size_t offset : kReportNumberOffsets) p.BigintU32(QOSNumber(rec, offset));
    p.Char(20, texts.first);
    p.Char(15, texts.second);
    // Only a type-21 report sends its number at offset 44; every other type sends 0.
    p.BigintU32(rec.qosType == 21 ? QOSNumber(rec, 44) : 0);
    p.Char(35, texts.third);
    SQLRETURN rc = call.Execute(
        u"{call sp_SaveQOSHeader2(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)}");
    // A call that asks for data at execution is not fed: SQLParamData is called once and the save
    // is reported as failed.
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
    // Without a header id the cells would have nothing to refer to, so a call that ran but gave no
    // id stops the save.
    if (headerId < 0) return false;
    call.Succeed();
  }
  const int cells = QOSCellCount(rec.qosType);
  // Each cell takes a DbCall of its own, and a cell whose call cannot start or fails is skipped
  // with continue.
  for (int i = 0; i < cells; ++i) {
    std::uint32_t values[13];
    QOSCellValues(rec, i, values);
    DbCall call(*this, "sp_SaveQOSCellInfo2");
    if (!call.Ready()) continue;
    double cellId = -1;
    ParamBinder& p = call.Params();
    p.Double(SQL_PARAM_OUTPUT, &cellId);
    p.Smallint(static_cast<std::int16_t>(i));
    p.Double(SQL_PARAM_INPUT, &headerId);
    // The 13 values follow the output id, cell index and header id, filling the 16 placeholders.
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
