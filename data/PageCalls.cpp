/*
 * Runs the accounts grid's database calls, each through a DbCall whose ParamBinder binds
 * parameters in the order of the call's placeholders. A search takes two calls. The find call's
 * OUT parameter receives the page holding the match, and ReadPage then reads that page with the
 * same sort and filter. The summaries bind the city/CSID filter, then three output counts. The
 * export fetches every row into one string before writing the file. Succeed is reached only on the
 * success path of each call.
 */
#include "data/PageCalls.h"

#include <string_view>

#include "data/DataOptions.h"
#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "data/SubscriberRows.h"
#include "platform/AtomicFile.h"

namespace {

// A summary call whose filter is bound: binds its three counts (active, in
// comm fail, substitutable) as output parameters, runs `callText` and
// answers them. False, the counts unchanged, when the call failed.
bool ReadSummary(DbCall& call, std::u16string_view callText, std::uint32_t& active,
                 std::uint32_t& commFail, std::uint32_t& substitutable) {
  // The caller has already bound the two filter values, so the three outputs take the last three
  // of the five placeholders.
  ParamBinder& p = call.Params();
  std::uint32_t a = 0, c = 0, s = 0;
  p.OutIntegerU32(&a);
  p.OutIntegerU32(&c);
  p.OutIntegerU32(&s);
  if (!SQL_SUCCEEDED(call.Execute(callText))) return false;
  // ODBC output parameters are set only once the results are drained, so the counts are copied
  // after DrainResults and left unchanged on failure.
  call.DrainResults();
  active = a;
  commFail = c;
  substitutable = s;
  call.Succeed();
  return true;
}

// Reads one page with `calls.read` into `list`. False when the call failed.
bool ReadPage(QueryMaker& owner, const PageSearchCalls& calls, std::vector<SubscriberRec>& list,
              std::int16_t page, std::int16_t pageSize, std::int16_t sortOrder,
              std::int16_t accountFilter, std::uint16_t city, std::uint16_t csid,
              const char* label, const char* failure, int* rowCount) {
  DbCall call(owner, label);
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  p.Smallint(page);
  p.Smallint(pageSize);
  p.Smallint(sortOrder);
  p.Smallint(accountFilter);
  // When reading by city, CSID is bound before city, after the four smallints.
  if (calls.readByCity) {
    p.IntegerU16(csid);
    p.IntegerU16(city);
  }
  SQLRETURN rc = call.Execute(calls.read);
  if (!SQL_SUCCEEDED(rc)) {
    // Only SQL_ERROR is reported; any other non-success code returns false silently.
    if (rc == SQL_ERROR) call.ReportStatement(failure);
    return false;
  }
  // rowCount is optional and is written only when the read succeeded.
  int count = ReadSubscriberRows(owner, call.Statement(), list);
  if (rowCount) *rowCount = count;
  call.Succeed();
  return true;
}

// Shared by the find call and the page read that follows it, so either failure reports the same
// text.
constexpr const char* kFindFailed = "Find Subscriber Page Failed\n\n";

// Runs a bound page search, whose OUT parameter receives the page holding the
// match. False when the call failed.
bool ExecuteFind(DbCall& find, const PageSearchCalls& calls) {
  SQLRETURN rc = find.Execute(calls.find);
  if (!SQL_SUCCEEDED(rc)) {
    if (rc == SQL_ERROR) find.ReportStatement(kFindFailed);
    return false;
  }
  // Draining here is what makes the OUT page value in `found` available to the caller.
  find.DrainResults();
  find.Succeed();
  return true;
}

}  // namespace

PageCalls QueryMaker::Pages() { return PageCalls(*this, clock_); }

bool PageCalls::GetSubscriberPageByAccountDB(std::vector<SubscriberRec>& list, std::uint16_t city,
                                             std::uint16_t csid, const char* account,
                                             std::int16_t pageSize, std::int16_t& page,
                                             std::int16_t sortOrder, std::int16_t accountFilter) {
  PageSearchCalls calls = AccountSearchCalls(GetDataOptions().enterpriseMode, city, csid);
  // Starts at 1; the page read then uses whatever the find call left here.
  std::int16_t found = 1;
  {
    DbCall call(db_, "GetSubscriberPageByAccountDB");
    if (!call.Ready()) return false;
    ParamBinder& p = call.Params();
    p.IntegerU16(city);
    p.IntegerU16(csid);
    // Binding order: city, CSID, 4-character account (null becomes empty), page size, OUT page,
    // sort order, filter.
    p.Char(4, account ? account : "");
    p.Smallint(pageSize);
    p.OutSmallint(&found);
    p.Smallint(sortOrder);
    p.Smallint(accountFilter);
    if (!ExecuteFind(call, calls)) return false;
  }
  if (!ReadPage(db_, calls, list, found, pageSize, sortOrder, accountFilter, city, csid,
                "GetSubscriberPageByAccountDB", kFindFailed, nullptr)) {
    return false;
  }
  // `page` is written only after both calls succeeded.
  page = found;
  return true;
}

bool PageCalls::GetSubscriberPageByMACDB(std::vector<SubscriberRec>& list, const char* macText,
                                         std::int16_t sortOrder, std::int16_t& page,
                                         std::int16_t pageSize, std::uint16_t city,
                                         std::uint16_t csid, std::int16_t accountFilter) {
  PageSearchCalls calls = MACSearchCalls(GetDataOptions().enterpriseMode, city, csid);
  std::int16_t found = 1;
  {
    DbCall call(db_, "GetSubscriberPageByMACDB");
    if (!call.Ready()) return false;
    ParamBinder& p = call.Params();
    // The MAC is bound as 12 characters. In the city form, city precedes CSID here, unlike the
    // order ReadPage uses.
    p.Char(12, macText ? macText : "");
    p.Smallint(pageSize);
    p.OutSmallint(&found);
    p.Smallint(sortOrder);
    if (calls.readByCity) {
      p.IntegerU16(city);
      p.IntegerU16(csid);
    } else {
      p.Smallint(accountFilter);
    }
    if (!ExecuteFind(call, calls)) return false;
  }
  if (!ReadPage(db_, calls, list, found, pageSize, sortOrder, accountFilter, city, csid,
                "GetSubscriberPageByMACDB", kFindFailed, nullptr)) {
    return false;
  }
  page = found;
  return true;
}

bool PageCalls::GetAllSubscribersRange(std::vector<SubscriberRec>& list, std::int16_t page,
                                       std::int16_t pageSize, std::int16_t sortOrder,
                                       std::int16_t accountFilter, std::uint16_t city,
                                       std::uint16_t csid, int enterpriseMode, int& rowCount) {
  // Reset first so a failed read reports 0 rows.
  rowCount = 0;
  return ReadPage(db_, PageReadCall(enterpriseMode), list, page, pageSize, sortOrder,
                  accountFilter, city, csid, "GetAllSubscribersRange", "GetSubscribers Failed\n\n",
                  &rowCount);
}

bool PageCalls::GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                                     std::uint32_t& substitutable, std::uint16_t city,
                                     std::uint16_t csid) {
  DbCall call(db_, "sp_SubscriberSummary");
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  // A zero city or CSID binds both as NULL, asking for all; otherwise CSID goes first, as a
  // smallint.
  if (city == 0 || csid == 0) {
    p.SmallintNull();
    p.SmallintNull();
  } else {
    p.Smallint(static_cast<std::int16_t>(csid));
    p.Smallint(static_cast<std::int16_t>(city));
  }
  return ReadSummary(call, u"{call sp_SubscriberSummary(?,?,?,?,?)}", active, commFail, substitutable);
}

bool PageCalls::GetSiteSummary(std::uint32_t& active, std::uint32_t& commFail,
                               std::uint32_t& substitutable, std::uint16_t city,
                               std::uint16_t csid) {
  DbCall call(db_, "sp_SiteSummary");
  if (!call.Ready()) return false;
  ParamBinder& p = call.Params();
  // Same rule as the subscriber summary, but the site call takes integers.
  if (city == 0 || csid == 0) {
    p.IntegerNull();
    p.IntegerNull();
  } else {
    p.IntegerU16(csid);
    p.IntegerU16(city);
  }
  return ReadSummary(call, u"{call sp_SiteSummary(?,?,?,?,?)}", active, commFail, substitutable);
}

bool PageCalls::DeleteAllSubscribersDB() {
  std::string version = db_.GetDBVersionText(0);
  DbCall call(db_, "sp_UpdateSubscribers");
  if (!call.Ready()) return false;
  // The version text from GetDBVersionText is the single 19-character parameter.
  call.Params().Char(19, version);
  if (!SQL_SUCCEEDED(call.Execute(u"{call sp_UpdateSubscribers(?)}"))) return false;
  call.Succeed();
  return true;
}

bool PageCalls::GetAllSubscribers(std::uint16_t city, std::uint16_t csid, std::int16_t value,
                                  std::uint16_t ownCity, std::uint16_t ownCsid,
                                  const std::string& folder, std::string* fileName) {
  const int enterprise = GetDataOptions().enterpriseMode;
  // The name is taken from the local time before the query runs.
  std::string name = ExportFileName(platform::ToLocalTime(clock_.Now()), enterprise, ownCity, ownCsid);
  std::string content;
  {
    DbCall call(db_, "GetAllSubscribers");
    if (!call.Ready()) return false;
    ParamBinder& p = call.Params();
    p.IntegerU16(city);
    p.IntegerU16(csid);
    p.Char(4, "0000");
    p.Char(4, "FFFF");
    p.Smallint(value);
    SQLRETURN rc = call.Execute(u"{call sp_GetAllSubscribers3(?,?, ?,?,?)}");
    if (!SQL_SUCCEEDED(rc)) {
      if (rc == SQL_ERROR) call.ReportStatement("Get All Subscribers Failed\n\n");
      return false;
    }
    SQLHSTMT st = call.Statement();
    bool first = true;
    // Column 7 is skipped; each fetched row adds one ExportLine for the current enterprise mode.
    while (call.Fetch()) {
      first = false;
      SubscriberExportRow row;
      GetId(st, 1, row.subscriberId);
      GetText(st, 2, row.macText, sizeof row.macText);
      GetU16(st, 3, row.csid);
      GetU16(st, 4, row.city);
      GetText(st, 5, row.account, sizeof row.account);
      GetText(st, 6, row.text1, sizeof row.text1);
      GetS32(st, 8, row.number);
      GetText(st, 9, row.text2, sizeof row.text2);
      content += ExportLine(row, enterprise);
    }
    // A fetch error counts as failure only when no row came back. An error after some rows just
    // ends the loop, and the rows already read are exported.
    if (first && call.LastFetch() == SQL_ERROR) {
      call.ReportStatement("Get All Subscribers Failed\n\n");
      return false;
    }
    call.DrainResults();
    call.Succeed();
  }
  // The file is written with mode 0640 only after the query finished. `folder` is concatenated
  // as-is, so it must end with '/'.
  if (!platform::WriteFileAtomic(folder + name, content, 0640)) return false;
  // `fileName` is set only when the file was written.
  if (fileName) *fileName = name;
  return true;
}
