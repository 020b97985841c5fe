/*
 * Unit tests for the helpers around the database layer, and for the QueryMaker behaviour that
 * needs no server. They cover mirror-row evaluation, decoding of supervision times, the stored
 * procedures chosen for page searches, and export file names and CSV lines. They also cover the
 * SQL update log, the process-wide database-valid flag, and the failure values returned when no
 * data source is configured.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <ctime>
#include <string>

#include "data/DataOptions.h"
#include "data/DbRecords.h"
#include "data/PageCalls.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "data/SubscriberRows.h"
#include "tests/support/TempHome.h"

namespace {

TEST(MirrorRowTest, StateTable) {
  struct Case {
    std::uint16_t row[4];
    bool passes;
    int state;
  } cases[] = {
      {{100, 2, 4, 1}, true, 0},  {{50, 1, 4, 0}, true, -2}, {{100, 1, 0, 1}, true, 0},
      {{100, 1, 3, 1}, true, -1}, {{100, 1, 2, 1}, true, 1}, {{0, 0, 0, 0}, false, 0},
      {{50, 2, 4, 1}, false, 0},
  };
  for (const Case& c : cases) {
    int state = 99;
    EXPECT_EQ(EvaluateMirrorRow(c.row, state), c.passes) << c.row[0] << "," << c.row[1];
    EXPECT_EQ(state, c.state) << c.row[0] << "," << c.row[1] << "," << c.row[2] << "," << c.row[3];
  }
}

TEST(SupervisionTimeTest, Table) {
  struct Case {
    std::uint8_t time[4];
    std::int32_t seconds;
  } cases[] = {{{0xFF, 0xFF, 0xFF, 0xFF}, 0}, {{0x00, 0x06, 0x00, 0x00}, 21600},
               {{0x00, 0x00, 0x00, 0x5A}, 90}, {{0x02, 0xD0, 0x00, 0x00}, 720 * 3600},
               {{0xFF, 0xFF, 0xFF, 0xFE}, 65535 * 3600 + 255 * 60 + 254}};
  for (const Case& c : cases) EXPECT_EQ(SupervisionTimeToSeconds(c.time), c.seconds);
}

TEST(PageSearchCallsTest, ProcedureChoice) {
  struct Case {
    bool mac;
    int enterprise;
    std::uint16_t city, csid;
    std::u16string find, read;
  } cases[] = {
      {false, 0, 0, 0, u"{call sp_FindSubscriberPageByAcctAndTypeAll(?,?, ?,?,?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}"},
      {false, 0, 5, 0, u"{call sp_FindSubscriberPageByAcctAndType(?,?, ?,?,?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}"},
      {false, 1, 0, 7, u"{call sp_FindSubscriberPageByAcctAndType(?,?, ?,?,?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}"},
      {false, 2, 0, 0, u"{call sp_FindSubscriberPageByAcctTenDigit(?,?, ?,?,?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAcctTypesTenDigit(?,?, ?,?)}"},
      {true, 0, 5, 0, u"{call sp_FindSubscriberPageByMACandType(?,?, ?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}"},
      {true, 0, 5, 6, u"{call sp_FindSubscriberPageByMAC2(?,?, ?,?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAccountTypes2(?,?, ?,?,?,?)}"},
      {true, 2, 5, 6, u"{call sp_FindSubscriberPageByMACandTypeTenDigit(?,?, ?,?,?)}",
       u"{call sp_GetSubscriberPageSortWithAcctTypesTenDigit(?,?, ?,?)}"},
  };
  for (const Case& c : cases) {
    PageSearchCalls calls = c.mac ? MACSearchCalls(c.enterprise, c.city, c.csid)
                                  : AccountSearchCalls(c.enterprise, c.city, c.csid);
    EXPECT_EQ(std::u16string(calls.find), c.find);
    EXPECT_EQ(std::u16string(calls.read), c.read);
  }
  // PageReadCall reads by city for enterprise 1 and otherwise gives the same read procedure as the
  // searches.
  EXPECT_EQ(std::u16string(PageReadCall(0).read), u"{call sp_GetSubscriberPageSortWithAccountTypes(?,?, ?,?)}");
  EXPECT_TRUE(PageReadCall(1).readByCity);
  EXPECT_EQ(std::u16string(PageReadCall(2).read),
            u"{call sp_GetSubscriberPageSortWithAcctTypesTenDigit(?,?, ?,?)}");
}

TEST(ExportFormatTest, FileNamesAndLines) {
  platform::LocalTime t{2026, 3, 14, 9, 5, 7, 0};
  // Enterprise 0 puts the two bytes in hex before the name, as 1A-02; enterprise 2 leaves them
  // out. Both end with the local date and time as digits.
  EXPECT_EQ(ExportFileName(t, 0, 0x1A, 0x02), "1A-02Subscribers20260314_090507.csv");
  EXPECT_EQ(ExportFileName(t, 2, 0x1A, 0x02), "Subscribers20260314_090507.csv");

  SubscriberExportRow row;
  std::strcpy(row.macText, "02a4e7000101");
  row.city = 0x0001;
  row.csid = 0x0002;
  std::strcpy(row.account, "0101");
  std::strcpy(row.text1, "Active");
  std::strcpy(row.text2, "Comm Fail");
  row.number = 90;
  // Texts are cut to their first three characters. Enterprise 0 writes city and csid as two hex
  // digits each, while enterprise 2 writes one ten-character field.
  EXPECT_EQ(ExportLine(row, 0), "02a4e7000101,01,02,0101,Act,Com,90\n");
  EXPECT_EQ(ExportLine(row, 2), "02a4e7000101,0000000101,Act,Com,90\n");
  row.city = 0x80AB;
  row.csid = 0x1234;
  // City 0x0001 gave 0000000101 above, but 0x80AB gives AB12340101: with the 0x8000 bit set, the
  // low byte of city and the csid lead the account; otherwise zeros pad it.
  EXPECT_EQ(ExportLine(row, 2), "02a4e7000101,AB12340101,Act,Com,90\n");
}

// Returns the names in folder that begin with SQLUpdate; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> LogFiles(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("SQLUpdate", 0) == 0) names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

void SetLogging(bool on) {
  DataOptions options = GetDataOptions();
  options.logDatabaseErrors = on;
  SetDataOptions(options);
}

TEST(SqlUpdateLogTest, WrittenOnlyWhileLoggingIsOnWithATwoDigitHour) {
  testsupport::TempHome home;
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 15;
  tm.tm_hour = 4;
  tm.tm_min = 30;
  tm.tm_isdst = -1;
  // tm_mon counts from 0, so 11 gives month 12 in the file name, and hour 4 gives the zero-padded
  // -04 at its end; tm_isdst -1 leaves daylight time to mktime.
  platform::ManualClock clock(std::chrono::system_clock::from_time_t(std::mktime(&tm)));

  SetLogging(false);
  QueryMaker quiet(clock);
  // With logging off, WriteLog creates no file at all.
  quiet.WriteLog("nothing");
  EXPECT_TRUE(LogFiles(home.Home()).empty());

  SetLogging(true);
  QueryMaker qm(clock);
  // A 300-character message is logged cut to 100 characters, after a session start line, behind a
  // timestamp with milliseconds.
  qm.WriteLog(std::string(300, 'x'));
  std::vector<std::string> files = LogFiles(home.Home());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "SQLUpdate12152026-04.log");
  std::string text = testsupport::ReadFile(home.Home() + files[0]);
  EXPECT_NE(text.find("Start SQL Session Success."), std::string::npos);
  EXPECT_NE(text.find("12-15-2026 04:30:00.000 " + std::string(100, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(101, 'x')), std::string::npos);
  // The carriage return becomes ? like the escape, and a newline is still added at the end.
  qm.WriteLog("label\n\nmac \x1b[2J\r");
  text = testsupport::ReadFile(home.Home() + files[0]);
  EXPECT_NE(text.find("label\n\nmac ?[2J?\n"), std::string::npos) << "line breaks kept, other controls replaced";
  // Logging is a data option, so it is turned off again for the tests that follow.
  SetLogging(false);
}

TEST(DBValidTest, ANewEnvironmentDoesNotUndoATestResult) {
  // Before any test, a fresh environment makes the database valid.
  QueryMaker first;
  EXPECT_TRUE(QueryMaker::getDBValid());
  QueryMaker::setDBValid(false);
  // Building another QueryMaker leaves the flag false: the flag is shared and not reset per
  // instance.
  QueryMaker second;
  EXPECT_FALSE(QueryMaker::getDBValid()) << "a failed test stands for every thread";
  QueryMaker::setDBValid(true);
  EXPECT_TRUE(QueryMaker::getDBValid());
}

TEST(ConnectionFailureTest, NoDataSourceFailsEveryCallWithItsFailureValue) {
  testsupport::TempHome home;
  QueryMaker qm;  // no data source name configured
  EXPECT_FALSE(qm.ConnectToDB());
  std::uint16_t status = 5;
  // The failed look-up leaves status at the 5 it was given.
  EXPECT_EQ(qm.Subscribers().FindSubscriberByMACDB("02a4e7000101", status).status(),
            DbStatus::kFailed);
  EXPECT_EQ(status, 5);
  std::vector<SubscriberRec> list;
  int count = 0;
  EXPECT_FALSE(qm.Pages().GetAllSubscribersRange(list, 1, 15, 0, 0, 0, 0, 0, count));
  // When the version cannot be read, the text is ?.
  EXPECT_EQ(qm.GetDBVersionText(0), "?");
}

}  // namespace
