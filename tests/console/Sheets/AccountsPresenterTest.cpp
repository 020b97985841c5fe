/*
 * Tests AccountsPresenter against a fake sheet host, a fake engine and in-memory account data. The
 * presenter is rebuilt for each case from the fixture's host and engine, so flags set on them just
 * before construction shape that case. The tests cover paging from the summary counts,
 * list-item-to-kind mapping, one read at a time, find preparation, search arrival, the
 * clear-database conditions and recovery-mode routing.
 */
#include <gtest/gtest.h>

#include "console/Sheets/AccountsPresenter.h"
#include "tests/console/Sheets/FakeAccounts.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"

namespace {

struct PresenterFixture : ::testing::Test {
  FakeSheetHost host;
  FakeAccountsEngine engine;
  FakeAccountsData data;
};

// The numbers here fit a receiver page of 15 rows: 16 rows give 2 pages and 31 give 3. Sixteen
// supervisor rows need 3 pages, so the supervisor's page is smaller.
TEST_F(PresenterFixture, PageCountsFollowTheSelectedListAndRole) {
  struct Case {
    bool supervisor;
    int item;
    int active, commFail, substitutable;
    int pages;
    const char* what;
  } cases[] = {
      {false, 0, 0, 0, 0, 0, "empty list"},
      {false, 0, 16, 0, 0, 2, "16 rows, receiver"},
      {true, 0, 16, 0, 0, 3, "16 sites, supervisor"},
      {true, 1, 1, 8, 0, 2, "kind 101 uses the comm-fail counter"},
      {false, 2, 1, 0, 31, 3, "substitutable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.supervisor = c.supervisor;
    AccountsPresenter p(host, engine);
    data.Fill(c.active);
    data.commFail = static_cast<std::uint32_t>(c.commFail);
    data.substitutable = static_cast<std::uint32_t>(c.substitutable);
    p.SelectListItem(c.item);
    EXPECT_TRUE(p.RefreshAccountSummary(data).read);
    // The summary is asked for with kind 1 for a supervisor and 0 otherwise.
    EXPECT_EQ(data.summaryKind, c.supervisor ? 1 : 0);
    EXPECT_EQ(p.PageCount(), c.pages);
    const AccountsPresenter::PagingState s = p.ShowPageNumber();
    EXPECT_EQ(s.page, c.pages == 0 ? 0 : 1);
    // On the first page, first and prev are off. Next and last are both on only when there is more
    // than one page.
    EXPECT_EQ(s.first || s.prev, false);
    EXPECT_EQ(s.next && s.last, c.pages > 1);
  }
}

TEST_F(PresenterFixture, ListItemsMapToKinds) {
  struct Case {
    bool supervisor, supervision;
    int item, kind;
  } cases[] = {{false, true, 0, 0},  {false, true, 1, 1},  {false, true, 2, 3},
               {true, true, 1, 101}, {true, true, 2, 103}, {false, false, 1, 3},
               {false, false, 2, 3}, {true, false, 0, 100}};
  for (const Case& c : cases) {
    host.supervisor = c.supervisor;
    engine.supervision = c.supervision;
    AccountsPresenter p(host, engine);
    p.SelectListItem(c.item);
    EXPECT_EQ(p.ListKind(), c.kind) << c.item << " " << c.supervisor << c.supervision;
  }
}

// After ten refused starts the eleventh refusal clears busy, so a newer read can start. The older
// request's late answer is then refused and the newer one stays busy until its own answer arrives.
TEST_F(PresenterFixture, OneReadAtATimeAndTheEleventhRefusalClearsBusy) {
  AccountsPresenter p(host, engine);
  SubscriberSearchRequest r;
  ASSERT_TRUE(p.StartGetSubscribers(r));
  for (int i = 1; i <= 11; ++i) EXPECT_FALSE(p.StartGetSubscribers(r)) << i;
  EXPECT_FALSE(p.Busy());
  SubscriberSearchRequest newer;
  EXPECT_TRUE(p.StartGetSubscribers(newer));
  // The lost read turns up late: dropped, the newer read stays busy.
  int found = 0;
  EXPECT_FALSE(p.OnDataReady(r, found));
  EXPECT_TRUE(p.Busy());
  EXPECT_TRUE(p.OnDataReady(newer, found));
  EXPECT_FALSE(p.Busy());
}

TEST_F(PresenterFixture, OfflineReadsNothing) {
  host.online = false;
  AccountsPresenter p(host, engine);
  SubscriberSearchRequest r;
  EXPECT_FALSE(p.StartGetSubscribers(r));
  EXPECT_FALSE(p.RefreshAccountSummary(data).read);
  EXPECT_FALSE(p.Busy());
}

// Forty rows make 3 pages of 15, and Last moves to page 3. Shrinking to 16 rows leaves 2 pages, so
// the next request asks for page 2.
TEST_F(PresenterFixture, PageIsClampedBeforeTheRequestIsMade) {
  AccountsPresenter p(host, engine);
  data.Fill(40);
  p.RefreshAccountSummary(data);
  p.Last();
  EXPECT_EQ(p.CurrentPage(), 3);
  data.Fill(16);  // the list shrank
  p.RefreshAccountSummary(data);
  SubscriberSearchRequest r;
  ASSERT_TRUE(p.StartGetSubscribers(r));
  EXPECT_EQ(r.page, 2);
}

// With enterprise 0, a two-character city leaves the current city at 7 while the CS becomes 0x23.
// A 12-character MAC gives search kind 2, and an 11-character one starts nothing and changes
// nothing. With enterprise 2, the account text is split: "1234567890" sets CS 0x3456 and city
// 0x0012, searches for "7890" and uses the marked city 0x8012.
TEST_F(PresenterFixture, FindTexts) {
  struct Case {
    int enterprise;
    const char *mac, *account, *city, *cs;
    bool starts;
    int kind;
    std::uint16_t currentCity, currentCs;
    const char* searchAccount;
    std::int32_t searchCity;
  } cases[] = {
      {0, "", "12", "1F", "0023", true, 1, 0x0007, 0x0023, "12", 0x0007},  // 2-char city kept
      {0, "02A4E7000001", "", "", "", true, 2, 7, 8, "", 7},
      {0, "02A4E700000", "", "", "", false, 0, 7, 8, "", 7},  // 11 characters
      {2, "", "12345", "", "", true, 1, 0x0000, 0x0001, "2345", 0x0000},
      {2, "", "1234567890", "", "", true, 1, 0x0012, 0x3456, "7890", 0x8012},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    engine.enterprise = c.enterprise;
    host.city = 7;
    host.cs = 8;
    AccountsPresenter p(host, engine);
    EXPECT_EQ(p.PrepareFind(c.mac, c.account, c.city, c.cs), c.starts);
    EXPECT_EQ(p.SearchKind(), c.kind);
    EXPECT_EQ(host.city, c.currentCity);
    EXPECT_EQ(host.cs, c.currentCs);
    if (!c.starts) continue;
    SubscriberSearchRequest r;
    ASSERT_TRUE(p.StartGetSubscribers(r));
    EXPECT_STREQ(r.account, c.searchAccount);
    EXPECT_EQ(r.searchCity, c.searchCity);
  }
}

TEST_F(PresenterFixture, SearchArrivalFindsTheRowAndEndsTheSearch) {
  AccountsPresenter p(host, engine);
  data.Fill(40);
  p.RefreshAccountSummary(data);
  host.city = 0x12;
  host.cs = 0x34;
  // "0020" is Row(20)'s account. Its index 19 falls on page 19 / 15 + 1 = 2, as its fifth row.
  ASSERT_TRUE(p.PrepareFind("", "0020", "0012", "0034"));
  SubscriberSearchRequest r;
  ASSERT_TRUE(p.StartGetSubscribers(r));
  ASSERT_TRUE(GetSubscribers(r, data));
  int found = 0;
  ASSERT_TRUE(p.OnDataReady(r, found));
  EXPECT_EQ(p.CurrentPage(), 2);
  EXPECT_EQ(found, 5);
  EXPECT_EQ(p.SearchKind(), 0);

  // No filled row has this MAC, so the arrival reports found as -1.
  ASSERT_TRUE(p.PrepareFind("02A4E7FFFFFF", "", "", ""));
  ASSERT_TRUE(p.StartGetSubscribers(r));
  GetSubscribers(r, data);
  ASSERT_TRUE(p.OnDataReady(r, found));
  EXPECT_EQ(found, -1);
}

// The first case holds every condition. Each later case breaks exactly one of them: administrator,
// PCS protocol, primary, not supervisor and online.
TEST_F(PresenterFixture, CanClearDatabaseNeedsEveryCondition) {
  struct Case {
    bool admin, pcs, primary, supervisor, online, can;
  } cases[] = {
      {true, true, true, false, true, true},    {false, true, true, false, true, false},
      {true, false, true, false, true, false},  {true, true, false, false, true, false},
      {true, true, true, true, true, false},    {true, true, true, false, false, false},
  };
  for (const Case& c : cases) {
    host.administrator = c.admin;
    engine.pcs = c.pcs;
    engine.primary = c.primary;
    host.supervisor = c.supervisor;
    host.online = c.online;
    AccountsPresenter p(host, engine);
    EXPECT_EQ(p.CanClearDatabase(), c.can)
        << c.admin << c.pcs << c.primary << c.supervisor << c.online;
  }
}

TEST_F(PresenterFixture, RecoveryModeGoesOverTheStatusLinkInMonitorMode) {
  host.monitor = true;
  AccountsPresenter p(host, engine);
  host.status.PCSRECOVERYMODE = 1;
  EXPECT_TRUE(p.IsRecoveryModeOn());
  p.SetRecoveryMode(false);
  p.SetRecoveryMode(true);
  ASSERT_EQ(host.sent.size(), 2u);
  // In monitor mode the command text goes to the host, 25 bytes including two trailing NULs, and
  // the engine's setter is never called. Once monitor mode is off, the same call goes to the
  // engine.
  EXPECT_EQ(host.sent[0], std::string("CMD=SETRECOVERYMODE(0);\0\0", 25));
  EXPECT_EQ(host.sent[1], std::string("CMD=SETRECOVERYMODE(1);\0\0", 25));
  EXPECT_EQ(engine.recoverySets, 0);

  host.monitor = false;
  p.SetRecoveryMode(true);
  EXPECT_TRUE(engine.recovery);
  EXPECT_TRUE(p.IsRecoveryModeOn());
}

}  // namespace
