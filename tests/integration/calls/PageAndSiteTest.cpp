/*
 * Runs the subscriber paging, site registration, check-in and site-info calls of QueryMaker
 * against the test cluster that SetUp selects, and checks the results against the test data or
 * against rows each test adds for itself. Every call goes through a QueryMaker built after SetUp
 * has chosen the cluster login and installed the test keys into the temporary home. The last test
 * checks that the test login gets no direct access to tables or internal procedures, while the sp_
 * entry point still runs.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/CheckInCalls.h"
#include "data/DataOptions.h"
#include "data/PageCalls.h"
#include "data/QueryMaker.h"
#include "data/SiteCalls.h"
#include "data/SubscriberCalls.h"
#include "foundation/HexText.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

class PageAndSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

// MACToText writes 12 hex digits plus a terminator, which fills the 13-character buffer exactly;
// the tests compare the result with lowercase text.
std::string MacOf(const SubscriberRec& rec) {
  char text[13];
  MACToText(rec.mac, text);
  return text;
}

// The test data's active list, page size 2: by city-CSID-account the rows
// run 0101, 0102, 0201, 0009 (saved subscribers of other tests follow); by
// MAC 02a4e7000001 comes first.
TEST_F(PageAndSiteTest, SearchesReturnThePageOfTheMatchInBothSortOrders) {
  QueryMaker qm;
  // The expected page is the one that holds the match, and firstMacOnPage is that page's first
  // row, which need not be the match: with two rows per page, account 0009 falls on page 2 of the
  // city-CSID-account order, and that page starts with 0201, MAC 02a4e7000201.
  struct Case {
    const char* mac;  // MAC search when set, else account search
    std::uint16_t city, csid;
    const char* account;
    std::int16_t sort, kind;
    std::int16_t page;
    const char* firstMacOnPage;
  } cases[] = {
      {"02a4e7000001", 0, 0, nullptr, 1, 0, 1, "02a4e7000001"},
      {"02A4E7000001", 0, 0, nullptr, 0, 0, 2, "02a4e7000201"},
      {nullptr, 9, 9, "0009", 0, 0, 2, "02a4e7000201"},
      {nullptr, 9, 9, "0009", 1, 0, 1, "02a4e7000001"},
      {nullptr, 0, 0, "0201", 0, 0, 2, "02a4e7000201"},
      {nullptr, 1, 2, "0103", 0, 3, 1, "02a4e7000103"},
      {nullptr, 1, 2, "0102", 0, 1, 1, "02a4e7000102"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac ? c.mac : c.account);
    std::vector<SubscriberRec> list;
    // This is an output that both calls set. Their argument orders differ: the MAC search takes
    // sort, page and then the page size 2, while the account search takes the page size 2, page
    // and then sort.
    std::int16_t page = 0;
    bool ok = c.mac
                  ? qm.Pages().GetSubscriberPageByMACDB(list, c.mac, c.sort, page, 2, 0, 0, c.kind)
                  : qm.Pages().GetSubscriberPageByAccountDB(list, c.city, c.csid, c.account, 2,
                                                            page, c.sort, c.kind);
    ASSERT_TRUE(ok);
    EXPECT_EQ(page, c.page);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(MacOf(list[0]), c.firstMacOnPage);
  }
}

TEST_F(PageAndSiteTest, PlainPageReadsRowsWithTheirColumns) {
  QueryMaker qm;
  std::vector<SubscriberRec> list;
  int count = 0;
  // count is an output. Both reads, with different ranges, are expected to return exactly one row.
  ASSERT_TRUE(qm.Pages().GetAllSubscribersRange(list, 1, 15, 0, 1, 1, 2, 1, count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(MacOf(list[0]), "02a4e7000102");
  EXPECT_EQ(list[0].supervisionState, 1);
  EXPECT_EQ(list[0].supervisionSeconds, 300);
  EXPECT_STREQ(list[0].account, "0102");
  list.clear();
  ASSERT_TRUE(qm.Pages().GetAllSubscribersRange(list, 1, 15, 0, 0, 5, 7, 1, count));
  ASSERT_EQ(count, 1);
  EXPECT_EQ(MacOf(list[0]), "02a4e7000201");
}

TEST_F(PageAndSiteTest, SiteRegistersUpdatesAndKeepsItsInstallerKey) {
  QueryMaker qm;
  SiteRec site;
  std::strcpy(site.macText, "02a4e70000f2");
  site.siteType = 101;
  // The trailing spaces are expected to be trimmed: info.firstText comes back as "receiver-2".
  std::u16string name = u"receiver-2   ";
  std::memcpy(site.siteName, name.data(), name.size() * sizeof(char16_t));
  site.receiverNumber = 3;
  site.groupNumber = 4;
  // Bytes 6 and 7 (0x0A, 0x0B) come back as the account text "0A0B", and bytes 26 and 27 (1 and
  // 30) come back as info.value 90.
  std::uint8_t reg[28] = {0, 5, 0x00, 0x31, 0x00, 0x32, 0x0A, 0x0B};
  reg[26] = 1;
  reg[27] = 30;
  std::memcpy(site.registration, reg, sizeof reg);

  // A first save with 0 and DbId::None() creates the row. A save with 1 and that id updates the
  // same row and returns the same id. The MAC lookup then finds this id, with status equal to
  // siteType 101.
  DbId id = qm.Sites().SiteRegistrationSave(0, site, DbId::None()).Value();
  ASSERT_TRUE(id.IsRow());
  EXPECT_EQ(qm.Sites().SiteRegistrationSave(1, site, id).Value(), id);
  std::uint16_t status = 0;
  EXPECT_EQ(qm.Subscribers().FindSubscriberByMACDB("02a4e70000f2", status).Value(), id);
  EXPECT_EQ(status, 101);

  SiteInfoRec info;
  ASSERT_TRUE(qm.Sites().GetSiteInfoByMAC("02a4e70000f2", info));
  EXPECT_EQ(info.siteId, id);
  EXPECT_STREQ(info.firstText, "receiver-2");
  EXPECT_STREQ(info.account, "0A0B");
  EXPECT_EQ(info.value, 90);
  EXPECT_EQ(info.firstU16, 3);
  EXPECT_EQ(info.secondU16, 4);
  EXPECT_STREQ(info.installerKey, "");

  // Saving a GUID without a row id is refused. Until a save succeeds, the installer key reads as
  // empty. The second lookup uses uppercase MAC text, so matching does not depend on case.
  EXPECT_EQ(qm.Sites().SaveSiteGuid(DbId::None(), "0123456789").status(), DbStatus::kRefused);
  EXPECT_EQ(qm.Sites().SaveSiteGuid(id, "0123456789").Value(), id);
  SiteInfoRec again;
  ASSERT_TRUE(qm.Sites().GetSiteInfoByMAC("02A4E70000F2", again));
  EXPECT_STREQ(again.installerKey, "0123456789");

  // An unknown MAC still counts as a successful call, but it returns siteId 0 and an empty key.
  SiteInfoRec none;
  ASSERT_TRUE(qm.Sites().GetSiteInfoByMAC("02a4e70000ff", none));
  EXPECT_EQ(none.siteId, DbId(0));
  EXPECT_STREQ(none.installerKey, "");
}

// A communicator in comm fail: its first check-in ends it. The rows are the
// test's own, made of two identities.
TEST_F(PageAndSiteTest, CheckInRestoresACommFailOnce) {
  // The two fresh identities keep these rows apart from the shared test data and from other tests.
  const dbtest::TestIdentity failed = dbtest::NextIdentity(login_);
  const dbtest::TestIdentity active = dbtest::NextIdentity(login_);
  // Four uppercase hex digits plus a terminator fill the five characters.
  char account[5];
  std::snprintf(account, sizeof account, "%04X", active.account);
  dbtest::SubscriberRow row;
  row.mac = failed.macText;
  row.city = row.csid = failed.city;
  row.account = "0301";
  row.supervisionState = 1;
  dbtest::AddSubscriber(login_, row);
  row.mac = active.macText;
  row.city = row.csid = active.city;
  row.account = account;
  row.supervisionState = 0;
  dbtest::AddSubscriber(login_, row);

  QueryMaker qm;
  std::uint16_t status = 0;
  DbId id = qm.Subscribers().FindSubscriberByMACDB(failed.macText, status).Value();
  ASSERT_TRUE(id.IsRow());
  std::int16_t code = 0;
  ASSERT_TRUE(
      qm.CheckIns().UpdateLastHeardCheckRestoreSubId(id, "10.0.0.9", "1.2.3", code, nullptr, 0, 0));
  // Code 1 on the first check-in and 0 on the second show that the comm-fail restore happens only
  // once. The -9 marks a failed call, so a failure cannot be mistaken for any code.
  EXPECT_EQ(code, 1);
  int restore =
      qm.CheckIns().UpdateLastHeardCheckRestoreSubId(id, "10.0.0.9", "1.2.3", code, nullptr, 0, 0)
          ? code
          : -9;
  EXPECT_EQ(restore, 0);
  // For an id with no row, the call still succeeds and reports code -1.
  ASSERT_TRUE(
      qm.CheckIns().UpdateLastHeardCheckRestoreSubId(DbId(-5), "", "", code, nullptr, 0, 0));
  EXPECT_EQ(code, -1) << "unknown id";
  // Starting macCode at 7 makes the expected 0 show that the call wrote it.
  int macCode = 7;
  ASSERT_TRUE(qm.CheckIns().UpdateLastHeardCheckRestoreMAC(active.macText, "10.0.0.8", "1.0.0",
                                                           macCode, u"status", active.city,
                                                           active.city, account, 0));
  EXPECT_EQ(macCode, 0);
}

TEST_F(PageAndSiteTest, LoginCannotReadTablesDirectly) {
  // 42501 is the PostgreSQL insufficient_privilege SQLSTATE. RunSql returns empty text when the
  // statement succeeds, as the sp_TestConnect line expects.
  EXPECT_EQ(dbtest::RunSql(login_, "SELECT * FROM zarn.subscribers"), "42501");
  EXPECT_EQ(dbtest::RunSql(login_, "SELECT * FROM zarn.save_subscriber(1, 0::smallint, 'x', 0, 0, '', 1, 0, 0, NULL, NULL, NULL, NULL)"),
            "42501");
  EXPECT_EQ(dbtest::RunSql(login_, "SELECT * FROM sp_TestConnect()"), "");
}

}  // namespace
