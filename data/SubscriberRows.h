#pragma once
#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data/DbId.h"
#include "data/DbRecords.h"
#include "platform/Clock.h"

// Row readers, call choices and export formats of the subscriber pages.

class QueryMaker;
// Reads every remaining row of the 13-column page layout into new cleared
// records appended to `list`; returns the row count. A failed read of the
// receive status is logged through `owner`.
int ReadSubscriberRows(QueryMaker& owner, SQLHSTMT statement, std::vector<SubscriberRec>& list);

// The calls of one page search: the procedure that finds the page of the
// match (its one OUT value is the page) and the page read that follows,
// which takes the city and CSID (in that read's order: CSID, city) when
// `readByCity` is set.
struct PageSearchCalls {
  const char16_t* find;
  const char16_t* read;
  bool readByCity;
};
// Account search: ten-digit with enterprise mode 2, else by city and CSID
// when either is not 0, else by account alone.
PageSearchCalls AccountSearchCalls(int enterpriseMode, std::uint16_t city, std::uint16_t csid);
// MAC search: ten-digit with enterprise mode 2, else by city and CSID only
// when both are not 0, else by list kind.
PageSearchCalls MACSearchCalls(int enterpriseMode, std::uint16_t city, std::uint16_t csid);
// Plain page read: ten-digit for 2, by city and CSID for another non-zero
// mode, else all.
PageSearchCalls PageReadCall(int enterpriseMode);

// One row of the export.
struct SubscriberExportRow {
  char text1[20] = {};
  std::int32_t number = 0;
  char macText[13] = {};
  std::uint16_t city = 0;
  std::uint16_t csid = 0;
  char account[5] = {};
  char text2[20] = {};
  DbId subscriberId{0};
};

// "Subscribers<date>_<time>.csv" in enterprise mode 2, else with "CC-SS"
// (the receiver's own city and CSID in hex) in front.
std::string ExportFileName(const platform::LocalTime& t, int enterpriseMode, std::uint16_t city,
                           std::uint16_t csid);
// One CSV line of the export, ending in a line feed. In enterprise mode 2
// the account is ten digits: six zeros, or the city's low byte and the CSID
// when the city's top bit is set, then the account.
std::string ExportLine(const SubscriberExportRow& row, int enterpriseMode);
