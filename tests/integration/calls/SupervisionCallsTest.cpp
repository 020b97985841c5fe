#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/QueryMaker.h"
#include "platform/Paths.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// The supervision rows of db/test/test_data.sql: communicators of city and
// CSID 3087 of which only 02a4e7000c01 is reported, the sites 02a4e7000cf1
// and 02a4e7000cf2 (the partner at 198.51.100.7), and 10001 overdue
// communicators of city and CSID 3247. Every edge is reported once per
// cluster, so these tests need the fresh cluster of each scripts/test run.
constexpr std::uint16_t kCity = 3087;
constexpr std::uint16_t kCapCity = 3247;
constexpr char kPartner[] = "198.51.100.7";

class SupervisionCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CLUSTER(login_);
    dbtest::UseCluster(login_);
  }

  static std::string MacOf(const CommFailRec& rec) {
    char text[13];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", rec.mac[0], rec.mac[1],
                  rec.mac[2], rec.mac[3], rec.mac[4], rec.mac[5]);
    return text;
  }
  static bool Holds(const std::vector<CommFailRec>& rows, const std::string& mac) {
    return std::any_of(rows.begin(), rows.end(),
                       [&mac](const CommFailRec& r) { return MacOf(r) == mac; });
  }
  static std::string DatabaseLog() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(platform::HomeDir())) {
      if (entry.path().filename().string().rfind("SQLUpdate", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    return all;
  }
  // A check-in of the row, as a communicator's message or a site's
  // check-in makes it; returns the restore code.
  int CheckIn(QueryMaker& qm, const char* mac, const char* ip, std::uint32_t receiving) {
    std::uint16_t status = 0;
    const double id = qm.FindSubscriberByMACDB(mac, status);
    EXPECT_GT(id, 0) << mac;
    std::int16_t code = -9;
    EXPECT_TRUE(qm.UpdateLastHeardCheckRestoreSubId(id, ip, "1.0.0", code, nullptr, 0, receiving));
    return code;
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

TEST_F(SupervisionCallsTest, OverdueCommunicatorIsReportedOnceUntilItChecksIn) {
  QueryMaker qm;
  std::vector<CommFailRec> rows;
  int count = -1;
  ASSERT_TRUE(qm.GetCommFails(count, rows, kCity, kCity));
  // Not reported: heard within its interval, deleted, unsupervised, never
  // heard, another CSID.
  ASSERT_EQ(count, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(MacOf(rows[0]), "02a4e7000c01");
  EXPECT_EQ(rows[0].city, kCity);
  EXPECT_EQ(rows[0].csid, kCity);
  EXPECT_STREQ(rows[0].account, "0C01");
  EXPECT_EQ(rows[0].supervisionState, 1);
  EXPECT_EQ(rows[0].subscriberId, 0) << "only the supervision fields are filled";

  std::vector<CommFailRec> again;
  ASSERT_TRUE(qm.GetCommFails(count, again, kCity, kCity));
  EXPECT_EQ(count, 0) << "reported once";
  EXPECT_TRUE(again.empty());

  // Its check-in is its restoral; it is supervised afresh from then on.
  EXPECT_EQ(CheckIn(qm, "02a4e7000c01", "192.0.2.30", 1), 1);
  ASSERT_TRUE(qm.GetCommFails(count, again, kCity, kCity));
  EXPECT_EQ(count, 0);
}

TEST_F(SupervisionCallsTest, ListQueriesGiveAtMostTheCapAndTheRestNextTime) {
  QueryMaker qm;
  std::vector<CommFailRec> rows;
  int count = 0;
  ASSERT_TRUE(qm.GetCommFails(count, rows, kCapCity, kCapCity));
  EXPECT_EQ(count, QueryMaker::kCommFailRowCap);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(QueryMaker::kCommFailRowCap));
  EXPECT_NE(DatabaseLog().find("GetCommFails: 10000 rows"), std::string::npos) << DatabaseLog();

  std::vector<CommFailRec> rest;
  ASSERT_TRUE(qm.GetCommFails(count, rest, kCapCity, kCapCity));
  EXPECT_EQ(count, 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_FALSE(Holds(rows, MacOf(rest[0]))) << "the one left over is a row not reported before";
  ASSERT_TRUE(qm.GetCommFails(count, rest, kCapCity, kCapCity));
  EXPECT_EQ(count, 0);
}

// Sites and the partner share the supervision edges of their rows, so one
// test walks them in order.
TEST_F(SupervisionCallsTest, SiteAndPartnerFailuresAndRestoralsAreReportedOnce) {
  QueryMaker qm;
  CommFailRec partner;
  partner.subscriberId = 5;
  ASSERT_TRUE(qm.GetPartnerCommFail(kPartner, partner, false));
  EXPECT_EQ(MacOf(partner), "02a4e7000cf2");
  EXPECT_STREQ(partner.account, "0CF2");
  EXPECT_EQ(partner.supervisionState, 1);
  EXPECT_EQ(partner.subscriberId, 0) << "cleared before the fill";
  EXPECT_FALSE(qm.GetPartnerCommFail(kPartner, partner, false)) << "reported once";
  EXPECT_FALSE(qm.GetPartnerCommFail(kPartner, partner, true)) << "no check-in yet";

  std::vector<CommFailRec> rows;
  int count = 0;
  ASSERT_TRUE(qm.GetAllSiteCommFails(count, rows));
  EXPECT_EQ(count, static_cast<int>(rows.size()));
  EXPECT_TRUE(Holds(rows, "02a4e7000cf1"));
  EXPECT_FALSE(Holds(rows, "02a4e7000cf2")) << "already reported as the partner";
  EXPECT_FALSE(Holds(rows, "02a4e7000c01")) << "communicators are not sites";
  rows.clear();
  ASSERT_TRUE(qm.GetAllSiteCommFails(count, rows));
  EXPECT_FALSE(Holds(rows, "02a4e7000cf1")) << "reported once";
  rows.clear();
  ASSERT_TRUE(qm.GetAllSiteRestorals(count, rows));
  EXPECT_FALSE(Holds(rows, "02a4e7000cf1")) << "no check-in yet";

  // The site checks in: its restoral is reported once.
  EXPECT_EQ(CheckIn(qm, "02a4e7000cf1", "198.51.100.6", 1), 1);
  rows.clear();
  ASSERT_TRUE(qm.GetAllSiteRestorals(count, rows));
  EXPECT_TRUE(Holds(rows, "02a4e7000cf1"));
  rows.clear();
  ASSERT_TRUE(qm.GetAllSiteRestorals(count, rows));
  EXPECT_FALSE(Holds(rows, "02a4e7000cf1")) << "restoral reported once";

  // The partner's receive status is read as it stands; its check-in
  // restores it once.
  CommFailRec receive;
  ASSERT_TRUE(qm.GetPartnerRecvFails(kPartner, receive));
  EXPECT_EQ(MacOf(receive), "02a4e7000cf2");
  EXPECT_EQ(receive.receiveStatus, 0);
  EXPECT_EQ(CheckIn(qm, "02a4e7000cf2", kPartner, 1), 1);
  ASSERT_TRUE(qm.GetPartnerRecvFails(kPartner, receive));
  EXPECT_EQ(receive.receiveStatus, 1);
  ASSERT_TRUE(qm.GetPartnerCommFail(kPartner, partner, true));
  EXPECT_EQ(MacOf(partner), "02a4e7000cf2");
  EXPECT_EQ(partner.supervisionState, 0);
  EXPECT_FALSE(qm.GetPartnerCommFail(kPartner, partner, true)) << "restoral reported once";

  // A receiver without partner asks with the no-partner address: no row.
  for (bool restorals : {false, true}) {
    EXPECT_FALSE(qm.GetPartnerCommFail("255.255.255.255", partner, restorals));
  }
  EXPECT_FALSE(qm.GetPartnerRecvFails("255.255.255.255", receive));
}

}  // namespace
