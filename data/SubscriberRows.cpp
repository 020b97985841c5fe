/*
 * Reads the 13-column subscriber page result into records, picks the stored procedures for
 * account, MAC and plain page reads, and formats the CSV export's file name and lines. Enterprise
 * mode 2 selects the ten-digit procedures and export layout everywhere. Otherwise the receiver's
 * city and CSID decide the calls and the file name's prefix.
 */
#include "data/SubscriberRows.h"

#include <cstdio>

#include "data/DbBind.h"
#include "data/QueryMaker.h"
#include "foundation/HexText.h"

int ReadSubscriberRows(QueryMaker& owner, SQLHSTMT st, std::vector<SubscriberRec>& list) {
  int count = 0;
  // Any result other than success ends the loop, so no more data and a fetch error stop it alike;
  // the count covers only the rows read.
  while (SQL_SUCCEEDED(SQLFetch(st))) {
    // A new record for each row, so no value carries over from the row before.
    SubscriberRec rec;
    GetId(st, 1, rec.subscriberId);
    char macText[13] = {};
    // A MAC that is NULL or fails conversion leaves rec.mac as a new record holds it.
    if (GetText(st, 2, macText, sizeof macText).HasValue()) MACTextToBytes(macText, rec.mac);
    GetU16(st, 3, rec.csid);
    GetU16(st, 4, rec.city);
    GetText(st, 5, rec.account, sizeof rec.account);
    std::uint16_t u = 0;
    // The status is set only when the column has a value.
    if (GetU16(st, 6, u).HasValue()) rec.status = u;
    GetTimestamp(st, 7, rec.lastTime);
    GetS32(st, 8, rec.supervisionSeconds);
    u = 1;  // a NULL supervision state reads as comm fail
    GetU16(st, 9, u);
    rec.supervisionState = u;
    GetText(st, 10, rec.versionText, sizeof rec.versionText);
    // Trailing padding of the fixed-width text is cut off.
    TrimRight(rec.versionText);
    GetText(st, 11, rec.ipText, sizeof rec.ipText);
    GetWText(st, 12, rec.statusText, sizeof rec.statusText / sizeof rec.statusText[0]);
    TrimRightW(rec.statusText);
    // Only a failed read of this column is logged; failures of the other columns pass without a
    // report.
    u = 0;
    ColumnRead r = GetU16(st, 13, u);
    if (r.rc == SQL_ERROR) owner.ProcessErrorMsg(SQL_HANDLE_STMT, st, "Get recv status Failed\n\n");
    if (r.HasValue()) rec.receiveStatus = u;
    list.push_back(rec);
    ++count;
  }
  return count;
}

PageSearchCalls AccountSearchCalls(int enterpriseMode, std::uint16_t city, std::uint16_t csid) {
  // Mode 2 is checked first, so it wins over any city or CSID.
  if (enterpriseMode == 2) {
    return {u"{call sp_FindSubscriberPageByAcctTenDigit(?,?, ?,?,?,?,?)}",
            u"{call sp_GetSubscriberPageSortWithAcctTypesTenDigit(?,?, ?,?)}", false};
  }
  if (city != 0 || csid != 0) {
    return {u"{call sp_FindSubscriberPageByAcctAndType(?,?, ?,?,?,?,?)}",
            u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}", false};
  }
  return {u"{call sp_FindSubscriberPageByAcctAndTypeAll(?,?, ?,?,?,?,?)}",
          u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}", false};
}

PageSearchCalls MACSearchCalls(int enterpriseMode, std::uint16_t city, std::uint16_t csid) {
  if (enterpriseMode == 2) {
    return {u"{call sp_FindSubscriberPageByMACandTypeTenDigit(?,?, ?,?,?)}",
            u"{call sp_GetSubscriberPageSortWithAcctTypesTenDigit(?,?, ?,?)}", false};
  }
  // This is the only choice that sets readByCity, and it needs both values set. With just one of
  // them set, the search falls to the calls without city and CSID, unlike the account search.
  if (city != 0 && csid != 0) {
    return {u"{call sp_FindSubscriberPageByMAC2(?,?, ?,?,?,?)}",
            u"{call sp_GetSubscriberPageSortWithAccountTypes2(?,?, ?,?,?,?)}", true};
  }
  return {u"{call sp_FindSubscriberPageByMACandType(?,?, ?,?,?)}",
          u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}", false};
}

PageSearchCalls PageReadCall(int enterpriseMode) {
  // A plain read has no find step, hence the null procedure.
  if (enterpriseMode == 2) return {nullptr, u"{call sp_GetSubscriberPageSortWithAcctTypesTenDigit(?,?, ?,?)}", false};
  if (enterpriseMode != 0) return {nullptr, u"{call sp_GetSubscriberPageSortWithAccountTypes2(?,?, ?,?,?,?)}", true};
  return {nullptr, u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}", false};
}

std::string ExportFileName(const platform::LocalTime& t, int enterpriseMode, std::uint16_t city,
                           std::uint16_t csid) {
  char name[96];
  // In other modes, for example, city 0x1A and CSID 0x05 give a name that starts
  // "1A-05Subscribers". A value above 0xFF prints more than two hex digits.
  if (enterpriseMode == 2) {
    std::snprintf(name, sizeof name, "Subscribers%04d%02d%02d_%02d%02d%02d.csv", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
  } else {
    std::snprintf(name, sizeof name, "%02X-%02XSubscribers%04d%02d%02d_%02d%02d%02d.csv", city, csid,
                  t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
  return name;
}

std::string ExportLine(const SubscriberExportRow& row, int enterpriseMode) {
  char line[160];
  if (enterpriseMode != 2) {
    std::snprintf(line, sizeof line, "%.13s,%02X,%02X,%.10s,%.3s,%.3s,%d\n", row.macText, row.city,
                  row.csid, row.account, row.text1, row.text2, row.number);
  } else if ((row.city & 0x8000) == 0) {
    std::snprintf(line, sizeof line, "%.13s,000000%.10s,%.3s,%.3s,%d\n", row.macText, row.account,
                  row.text1, row.text2, row.number);
  } else {
    std::snprintf(line, sizeof line, "%.13s,%02X%04X%.10s,%.3s,%.3s,%d\n", row.macText,
                  row.city & 0xFF, row.csid, row.account, row.text1, row.text2, row.number);
  }
  return line;
}
