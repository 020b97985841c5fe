/*
 * Exercises PData's static helpers and shared lists. The tests cover the supervision text table,
 * display rows built from SubscriberList, and how data calls behave when the database is marked
 * invalid. The display test fills SubscriberList under its recursive lock, calls
 * BuildSubscriberDisplayList, then reads SubscriberDisplayList under its own lock. The
 * invalid-database test expects failure values, untouched out-params and cleared lists, with no
 * connect attempt in the log files. Tests reset options and the query maker when they finish.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <string>

#include "data/DataOptions.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/ProcessRole.h"
#include "tests/support/ProcessRoleGuard.h"
#include "tests/support/TempHome.h"

namespace {

// Some values have texts of their own, and 0, 255 and negative values read None. Whole hours or
// minutes read as such (21600 is 6 Hour, 360 is 6 Minutes), and 200 falls back to seconds.
TEST(PDataTest, SupervisionTextTable) {
  struct Case {
    std::int32_t seconds;
    std::u16string text;
  } cases[] = {{300, u"US UL Line 6  Min"}, {90, u"US UL Line 90 Sec"}, {360, u"6 Minutes"},
               {21600, u"6 Hour"},          {255, u"None"},            {0, u"None"},
               {-5, u"None"},               {720 * 3600, u"30 Day"},   {45, u"24 Hours"},
               {3600, u"1 Hour"},           {75, u"CN UL Line Lvl 5"}, {200, u"200 Seconds"}};
  for (const Case& c : cases) EXPECT_EQ(PData::SupervisionText(c.seconds), c.text) << c.seconds;
}

// Builds a row from the given status, interval and states, plus fixed id fields, so every case
// expects the same MAC, city, CS and account texts.
SubscriberRec Row(std::int32_t status, std::int32_t seconds, std::int32_t state,
                  std::int32_t receive) {
  SubscriberRec rec;
  rec.status = status;
  rec.supervisionSeconds = seconds;
  rec.supervisionState = state;
  rec.receiveStatus = receive;
  const std::uint8_t mac[6] = {0x02, 0xa4, 0xe7, 0x00, 0x0a, 0xbc};
  std::memcpy(rec.mac, mac, 6);
  rec.city = 0x1a;
  rec.csid = 0x2b;
  std::strcpy(rec.account, "12AB");
  std::strcpy(rec.versionText, "65535.65535.65535");
  std::u16string detail = u"service running";
  std::memcpy(rec.statusText, detail.data(), detail.size() * sizeof(char16_t));
  return rec;
}

TEST(PDataTest, DisplayRowsFollowStatusAndRole) {
  // In these cases, role 0 shows no detail. Role 1 uses status codes offset by 100 and shows the
  // status text as detail, or N/A when the supervision state is 1.
  struct Case {
    int role;
    SubscriberRec rec;
    std::u16string accountStatus, status, detail;
  } cases[] = {
      {0, Row(1, 90, 0, 0), u"Enabled", u"OK", u""},
      {0, Row(0, 90, 1, 0), u"Deleted", u"Comm Fail", u""},
      {0, Row(3, 0, 1, 0), u"Sub", u"N/A", u""},
      {0, Row(7, 90, 0, 0), u"", u"OK", u""},
      {1, Row(101, 90, 0, 1), u"Enabled", u"OK", u"service running"},
      {1, Row(100, 90, 0, 0), u"Deleted", u"Recv Fail", u"service running"},
      {1, Row(103, 90, 1, 1), u"Sub", u"Comm Fail", u"N/A"},
  };
  testsupport::ProcessRoleGuard role;
  for (const Case& c : cases) {
    SupervisorFlag = c.role;
    {
      std::lock_guard<std::recursive_mutex> lock(PData::SubscriberListLock);
      PData::SubscriberList = {c.rec};
    }
    PData::BuildSubscriberDisplayList();
    std::lock_guard<std::mutex> lock(PData::SubscriberDisplayLock);
    ASSERT_EQ(PData::SubscriberDisplayList.size(), 1u);
    const Subscriber& s = PData::SubscriberDisplayList[0];
    SCOPED_TRACE(c.rec.status);
    EXPECT_EQ(s.accountStatusText, c.accountStatus);
    EXPECT_EQ(s.statusText, c.status);
    EXPECT_EQ(s.statusDetailText, c.detail);
    // The six MAC bytes show as 12 upper-case hex digits; city 0x1a and csid 0x2b show as four hex
    // digits each.
    EXPECT_EQ(s.macText, "02A4E7000ABC");
    EXPECT_EQ(s.cityText, "001A");
    EXPECT_EQ(s.csText, "002B");
    EXPECT_EQ(s.accountText, "12AB");
    EXPECT_EQ(s.lastHeardText, u"N/A");
    EXPECT_EQ(s.softwareVersionText, "N/A");
  }
}

// Reports whether any file whose name starts with SQLUpdate mentions Connect or connection.
bool AnyConnectAttempt(const std::string& folder) {
  std::string all;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("SQLUpdate", 0) == 0) all += testsupport::ReadFile(folder + n);
    }
    closedir(d);
  }
  return all.find("Connect") != std::string::npos || all.find("connection") != std::string::npos;
}

// Database errors are logged, so a connect attempt would leave a trace in the temp home, and the
// database is marked invalid.
TEST(PDataTest, InvalidDatabaseGivesEveryFailureValueWithoutACall) {
  testsupport::TempHome home;
  DataOptions options;
  options.logDatabaseErrors = true;
  SetDataOptions(options);
  QueryMaker::setDBValid(false);
  const std::uint8_t mac[6] = {2, 0xa4, 0xe7, 0, 1, 1};
  std::uint8_t reg[kRegistrationRecSize] = {};
  SubscriberRec rec;
  SiteRec site;
  SiteInfoRec info;
  bool keysValid = true;
  std::uint16_t status = 0;
  std::int16_t code = 0, page = 4;
  int macCode = 0, connected = 5;
  std::uint32_t a, b, c;
  {
    std::lock_guard<std::recursive_mutex> lock(PData::SubscriberListLock);
    // One row is seeded so the failed page read can be seen to clear stale rows.
    PData::SubscriberList = {rec};
  }
  EXPECT_EQ(PData::GetAllSubscriberParams(mac, rec, nullptr, keysValid).status(), DbStatus::kNotValid);
  EXPECT_FALSE(keysValid);
  EXPECT_FALSE(PData::GetSubscriberRecByMAC(mac, rec));
  EXPECT_EQ(PData::FindSubscriberByMAC("02a4e7000101", status).status(), DbStatus::kNotValid);
  EXPECT_EQ(PData::FindSubscriberByAccount("0101", 1, 2, status, 0).status(), DbStatus::kNotValid);
  EXPECT_EQ(PData::RegisterSubscriber("02a4e7000101", reg).status(), DbStatus::kNotValid);
  EXPECT_EQ(PData::ReRegisterSubscriber(DbId(42), "02a4e7000101", reg).status(),
            DbStatus::kNotValid);
  EXPECT_FALSE(PData::UpdateSubscriberByMAC("02a4e7000101"));
  EXPECT_FALSE(PData::UpdateSubscriberStatusByMAC("02a4e7000101", 1));
  EXPECT_FALSE(PData::UpdateLastHeardBySubId(DbId(42), "", "", code, nullptr, 0, 0));
  EXPECT_FALSE(PData::UpdateLastHeardByMAC("02a4e7000101", "", "", macCode, nullptr, 0, 0, "", 0));
  EXPECT_FALSE(PData::GetSubscriberSummary(a, b, c, 0, 0, 0));
  EXPECT_FALSE(PData::GetSubscriberSummary(a, b, c, 0, 0, 1));
  EXPECT_FALSE(PData::ExportSubscribers(0, 0, 0, 0, 0));
  EXPECT_EQ(PData::RegisterSite(site).status(), DbStatus::kNotValid);
  EXPECT_EQ(PData::UpdateSite(DbId(42), site).status(), DbStatus::kNotValid);
  EXPECT_EQ(PData::SaveSiteGuid(DbId(42), "0123456789").status(), DbStatus::kNotValid);
  EXPECT_FALSE(PData::GetSiteInfoByMAC("02a4e7000101", info));
  // connected starts at 5 and must stay 5, because a refused TestConnect leaves its out-param
  // alone.
  EXPECT_FALSE(PData::TestConnect(connected));
  EXPECT_EQ(connected, 5);
  EXPECT_FALSE(PData::GetSubscriberPage(1, 15, 0, 0, 0, 0, 0));
  {
    std::lock_guard<std::recursive_mutex> lock(PData::SubscriberListLock);
    EXPECT_TRUE(PData::SubscriberList.empty()) << "a failed page read shows no stale rows";
  }
  EXPECT_FALSE(PData::RefreshSubscriberPage(0, 0, 15, 1, 0, 0, 0));
  EXPECT_FALSE(PData::FindSubscriberPageByMAC("02a4e7000101", 0, 15, page, 0, 0, 0));
  EXPECT_FALSE(PData::FindSubscriberPageByAccount(1, 2, "0101", 0, 15, page, 0));
  // page started at 4, and the failed page searches must not move it.
  EXPECT_EQ(page, 4);
  EXPECT_FALSE(PData::DeleteAllSubscribers());
  {
    std::lock_guard<std::mutex> lock(PData::CommFailListLock);
    PData::CommFailList = {rec};
    EXPECT_FALSE(PData::GetCommFails(0, 0));
    EXPECT_TRUE(PData::CommFailList.empty()) << "no stale supervision rows";
    EXPECT_FALSE(PData::GetAllSiteCommFails());
    EXPECT_FALSE(PData::GetAllSiteRestorals());
  }
  CommFailRec partner;
  EXPECT_FALSE(PData::CheckForPartnerCommFails("192.0.2.9", partner));
  EXPECT_FALSE(PData::CheckForPartnerRestorals("192.0.2.9", partner));
  EXPECT_FALSE(PData::CheckForPartnerRecvFails("192.0.2.9", partner));
  EXPECT_FALSE(PData::GetLatestMessages(1, 2, false, false));
  std::string content = "kept";
  EXPECT_FALSE(PData::ConfigFileStore().SaveFile(42, "ZarnPC.ini", "ini", "[NETWORKCFG]\n"));
  EXPECT_FALSE(PData::ConfigFileStore().GetFile(42, "ZarnPC.ini", content));
  EXPECT_FALSE(AnyConnectAttempt(home.Home()));
  PData::DeleteQueryMaker();
  SetDataOptions(DataOptions{});
}

// In direct mode with the database marked valid, both page searches fail here and must leave page
// and SubscriberList as they were.
TEST(PDataTest, DirectModeSearchesLeaveTheListsAlone) {
  DataOptions options;
  options.directMode = 1;
  SetDataOptions(options);
  QueryMaker::setDBValid(true);
  SubscriberRec kept;
  kept.status = 3;
  {
    std::lock_guard<std::recursive_mutex> lock(PData::SubscriberListLock);
    PData::SubscriberList = {kept};
  }
  std::int16_t page = 2;
  EXPECT_FALSE(PData::FindSubscriberPageByMAC("02a4e7000101", 0, 15, page, 0, 0, 0));
  EXPECT_FALSE(PData::FindSubscriberPageByAccount(1, 2, "0101", 0, 15, page, 0));
  EXPECT_EQ(page, 2);
  std::lock_guard<std::recursive_mutex> lock(PData::SubscriberListLock);
  ASSERT_EQ(PData::SubscriberList.size(), 1u);
  EXPECT_EQ(PData::SubscriberList[0].status, 3);
  SetDataOptions(DataOptions{});
}

// With no database set up, kinds 5 and 9 have fixed texts, and every other kind, including the
// unknown 42, gives ?.
TEST(PDataTest, DBInfoTextKinds) {
  testsupport::TempHome home;
  std::u16string text;
  struct Case {
    int kind;
    std::u16string text;
  } cases[] = {{0, u"?"}, {1, u"?"}, {2, u"?"}, {3, u"?"}, {4, u"?"}, {5, u"FAIL"},
               {6, u"?"}, {7, u"?"}, {8, u"?"}, {9, u" 00:00:00 00/00/0000 "}, {42, u"?"}};
  for (const Case& c : cases) {
    PData::GetDBInfoText(text, 0, c.kind);
    EXPECT_EQ(text, c.text) << c.kind;
  }
  PData::DeleteQueryMaker();
}

}  // namespace
