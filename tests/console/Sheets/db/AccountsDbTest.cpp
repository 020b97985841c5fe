#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "console/Sheets/AccountsPresenter.h"
#include "tests/console/Sheets/FakeAccounts.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// Sixteen subscribers of one city and CS of this test's own, read through
// the sheet's rules with ENTERPRISE_MODE_ 1 (lists of the primary city and
// CS), so rows of other tests never show.
class AccountsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    for (int i = 0; i < 16; ++i) {
      const dbtest::TestIdentity id = dbtest::NextIdentity(login_);
      if (i == 0) city_ = id.city;
      dbtest::SubscriberRow row;
      std::string mac = id.macText;
      std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return std::toupper(c); });
      macs_.push_back(mac);
      row.mac = mac;
      row.city = row.csid = city_;
      char account[5];
      std::snprintf(account, sizeof account, "%04X", i + 1);
      row.account = account;
      dbtest::AddSubscriber(login_, row);
    }
    engine_.enterprise = 1;
    engine_.city = engine_.cs = city_;
    host_.city = host_.cs = city_;
  }

  // A search through the sheet's request. The search finds the page in one
  // call and reads it in a second, over the whole list of the shared
  // cluster, to which tests running beside this one add subscribers: a page
  // moved between the two calls misses its match, so a miss is searched
  // again (a search that never lands on its match still fails).
  SubscriberSearchRequest Search(AccountsPresenter& p, const std::string& mac,
                                 const std::string& account, const std::string& city, int& found) {
    SubscriberSearchRequest r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      EXPECT_TRUE(p.PrepareFind(mac, account, city, city));
      r = Read(p, found);
      if (found > 0) break;
    }
    return r;
  }

  // One read through the sheet's request, as the worker runs it.
  SubscriberSearchRequest Read(AccountsPresenter& p, int& found) {
    SubscriberSearchRequest r;
    EXPECT_TRUE(p.StartGetSubscribers(r));
    EXPECT_TRUE(GetSubscribers(r, data_));
    EXPECT_TRUE(p.OnDataReady(r, found));
    return r;
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  FakeSheetHost host_;
  FakeAccountsEngine engine_;
  PDataAccounts data_;
  std::uint16_t city_ = 0;
  std::vector<std::string> macs_;
};

TEST_F(AccountsDbTest, PagesOfTheActiveList) {
  AccountsPresenter p(host_, engine_);
  const AccountsPresenter::Summary s = p.RefreshAccountSummary(data_);
  ASSERT_TRUE(s.read);
  EXPECT_EQ(s.active, 16u);
  EXPECT_EQ(p.PageCount(), 2);
  int found = 0;
  SubscriberSearchRequest r = Read(p, found);
  EXPECT_EQ(r.page, 1);
  ASSERT_EQ(r.rows.size(), 15u);
  EXPECT_EQ(r.rows[0].accountText, "0001");
  p.Next();
  r = Read(p, found);
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].accountText, "0010");
  EXPECT_EQ(found, 0);
}

TEST_F(AccountsDbTest, SearchesByAccountAndByMacFindThePageAndRow) {
  AccountsPresenter p(host_, engine_);
  p.RefreshAccountSummary(data_);
  char city[5];
  std::snprintf(city, sizeof city, "%04X", city_);
  int found = 0;
  SubscriberSearchRequest r = Search(p, "", "0010", city, found);
  // The search pages the whole active list: the match is on the page read.
  EXPECT_EQ(p.CurrentPage(), r.page);
  ASSERT_GT(found, 0);
  EXPECT_EQ(r.rows[static_cast<std::size_t>(found - 1)].accountText, "0010");
  EXPECT_EQ(r.rows[static_cast<std::size_t>(found - 1)].cityText, city);

  r = Search(p, macs_[3], "", "", found);
  ASSERT_GT(found, 0);
  EXPECT_EQ(r.rows[static_cast<std::size_t>(found - 1)].macText, macs_[3]);

  ASSERT_TRUE(p.PrepareFind("", "0099", city, city));
  r = Read(p, found);
  EXPECT_EQ(found, -1);
  EXPECT_EQ(p.SearchKind(), 0);
}

}  // namespace
