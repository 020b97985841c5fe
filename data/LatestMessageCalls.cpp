/*
 * Reads the newest stored alarms for the console's list through a stored procedure on the
 * QueryMaker's connection and turns each result row into a LatestMessageRec. GetLatestMessages
 * chooses one of three procedure calls and binds city and CSID only for the two that take them. It
 * runs the call through a DbCall and then fetches every row with ReadMessageRow. Rows are gathered
 * in a local vector and appended to the caller's list only after fetching ends without an error,
 * so a failed call leaves the list as it was.
 */
#include "data/LatestMessageCalls.h"

#include <cstdio>
#include <string>

#include "data/DbCall.h"
#include "data/QueryMaker.h"
#include "foundation/TextBounds.h"

namespace {

// Passed to ProcessErrorMsg once when any of columns 6 to 8 returned SQL_SUCCESS_WITH_INFO.
constexpr char kInfoText[] = "SQLExecute(call sp_GetLastMessages) Failed\n\n";

// One list line from the current row: column 10 when it holds text after
// its trailing blanks are cut, else the line made of time, source letter,
// receiver line, account and automation text; the second text is column 9.
LatestMessageRec ReadMessageRow(QueryMaker& qm, SQLHSTMT st) {
  SystemTime time;
  // Each buffer is one longer than the text it keeps, which leaves room for the terminator; for
  // example, account keeps 4 characters, and the format prints at most 4 of them.
  char account[5] = {};
  char automation[31] = {};
  char source[3] = {};
  std::int16_t rxLine = 0;
  char description[51] = {};
  char extra[61] = {};
  GetTimestamp(st, 1, time);
  GetText(st, 2, account, sizeof account);
  // Each of the three is read, whatever the one before gave.
  bool info = GetText(st, 6, automation, sizeof automation).rc == SQL_SUCCESS_WITH_INFO;
  info = (GetText(st, 7, source, sizeof source).rc == SQL_SUCCESS_WITH_INFO) || info;
  info = (GetS16(st, 8, rxLine).rc == SQL_SUCCESS_WITH_INFO) || info;
  // One report covers all three checked columns. Columns 1, 2, 9 and 10 are read without looking
  // at their results.
  if (info) qm.ProcessErrorMsg(SQL_HANDLE_STMT, st, kInfoText);
  GetText(st, 9, description, sizeof description);
  GetText(st, 10, extra, sizeof extra);
  // The blanks are cut before the test, so a column holding only blanks counts as empty and the
  // composed line is used instead.
  TrimRight(extra);

  LatestMessageRec rec;
  if (extra[0] != '\0') {
    CopyBounded(rec.line, sizeof rec.line, extra);
  } else {
    char line[128];
    std::snprintf(line, sizeof line, "%.1s %02d:%02d:%02d %02d/%02d/%02d  %02d %.4s %s", source,
                  time.hour, time.minute, time.second, time.month, time.day, time.year, rxLine,
                  account, std::string(CutUtf8(automation, 29)).c_str());
    CopyBounded(rec.line, sizeof rec.line, line);
  }
  CopyBounded(rec.second, sizeof rec.second, description);
  return rec;
}

}  // namespace

LatestMessageCalls QueryMaker::LatestMessages() { return LatestMessageCalls(*this); }

bool LatestMessageCalls::GetLatestMessages(std::vector<LatestMessageRec>* list, std::uint16_t city,
                                           std::uint16_t csid, bool direct, bool supervisor) {
  DbCall call(db_, "GetLatestMessages");
  if (!call.Ready()) return false;
  // The supervisor always filters by city. Otherwise filtering needs `direct` unset and both
  // numbers nonzero; for example, city 5 with CSID 0 calls sp_GetLatestMessages with no
  // parameters.
  const bool byCity = supervisor || (!direct && city != 0 && csid != 0);
  const char16_t* callText = supervisor ? u"{call sp_GetLatestMessagesSupervisor (?,?)}"
                             : byCity   ? u"{call sp_GetLatestMessages2 (?,?)}"
                                        : u"{call sp_GetLatestMessages}";
  if (byCity) {
    call.Params().IntegerU16(city);
    call.Params().IntegerU16(csid);
  }
  if (!SQL_SUCCEEDED(call.Execute(callText))) return false;
  // With a null list the procedure still runs, but no row is fetched.
  if (list == nullptr) {
    call.Succeed();
    return true;
  }
  std::vector<LatestMessageRec> rows;
  while (call.Fetch()) rows.push_back(ReadMessageRow(db_, call.Statement()));
  // Fetch returning false means either the end of the rows or an error, and LastFetch tells the
  // two apart.
  if (call.LastFetch() == SQL_ERROR) return false;
  list->insert(list->end(), rows.begin(), rows.end());
  call.Succeed();
  return true;
}
