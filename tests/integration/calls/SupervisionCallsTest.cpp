#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "data/CheckInCalls.h"
#include "data/DbRecords.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "data/SupervisionCalls.h"
#include "platform/Paths.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// Every edge is reported once, so each test makes the rows it reports, in a
// city and partner address of its own identity and with MACs of its own:
// every run on one cluster finds them unreported.
constexpr int kHourAgo = 3600;

class SupervisionCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    id_ = dbtest::NextIdentity(login_);
    city_ = id_.city;
  }

  // This test's MAC `index`: "0d", the identity's number and the index.
  std::string Mac(int index) const {
    char text[13];
    std::snprintf(text, sizeof text, "0d%06x%04x", id_.number, index);
    return text;
  }
  // A communicator of this test's city and CSID that missed its check-in an
  // hour ago, changed by `edit`.
  void AddOverdue(int index, const char* account,
                  const std::function<void(dbtest::SubscriberRow&)>& edit = {}) {
    dbtest::SubscriberRow row;
    row.mac = Mac(index);
    row.city = row.csid = city_;
    row.account = account;
    row.heardSecondsAgo = kHourAgo;
    if (edit) edit(row);
    dbtest::AddSubscriber(login_, row);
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
    const DbId id = qm.Subscribers().FindSubscriberByMACDB(mac, status).Value();
    EXPECT_TRUE(id.IsRow()) << mac;
    std::int16_t code = -9;
    EXPECT_TRUE(qm.CheckIns().UpdateLastHeardCheckRestoreSubId(id, ip, "1.0.0", code, nullptr, 0,
                                                               receiving));
    return code;
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  dbtest::TestIdentity id_;
  std::uint16_t city_ = 0;
};

TEST_F(SupervisionCallsTest, OverdueCommunicatorIsReportedOnceUntilItChecksIn) {
  AddOverdue(1, "0C01");
  // Not reported: heard within its interval, deleted, unsupervised, never
  // heard, another CSID.
  AddOverdue(2, "0C02", [](dbtest::SubscriberRow& r) { r.supervisionSeconds = 7200; });
  AddOverdue(3, "0C03", [](dbtest::SubscriberRow& r) { r.status = 0; });
  AddOverdue(4, "0C04", [](dbtest::SubscriberRow& r) { r.supervisionSeconds = 0; });
  AddOverdue(5, "0C05", [](dbtest::SubscriberRow& r) { r.heardSecondsAgo = -1; });
  AddOverdue(6, "0C06", [](dbtest::SubscriberRow& r) { r.csid = r.city + 1; });
  QueryMaker qm;
  std::vector<CommFailRec> rows;
  int count = -1;
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rows, city_, city_));
  ASSERT_EQ(count, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(MacOf(rows[0]), Mac(1));
  EXPECT_EQ(rows[0].city, city_);
  EXPECT_EQ(rows[0].csid, city_);
  EXPECT_STREQ(rows[0].account, "0C01");
  EXPECT_EQ(rows[0].supervisionState, 1);
  EXPECT_EQ(rows[0].subscriberId, DbId(0)) << "only the supervision fields are filled";

  std::vector<CommFailRec> again;
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, again, city_, city_));
  EXPECT_EQ(count, 0) << "reported once";
  EXPECT_TRUE(again.empty());

  // Its check-in is its restoral; it is supervised afresh from then on.
  EXPECT_EQ(CheckIn(qm, Mac(1).c_str(), "192.0.2.30", 1), 1);
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, again, city_, city_));
  EXPECT_EQ(count, 0);
}

// A registration is a message from the communicator: from then on it is
// supervised, also when it is never heard again. A communicator that takes
// over an account in reported comm fail is supervised afresh.
TEST_F(SupervisionCallsTest, RegisteredCommunicatorNeverHeardAgainIsReportedOnce) {
  // A registration of this test's city and CSID: supervision 90 s.
  auto registration = [this](std::uint16_t account) {
    std::vector<std::uint8_t> reg(kRegistrationRecSize, 0);
    const std::uint8_t head[] = {0x00, 0x05, static_cast<std::uint8_t>(city_ >> 8),
                                 static_cast<std::uint8_t>(city_), static_cast<std::uint8_t>(city_ >> 8),
                                 static_cast<std::uint8_t>(city_), static_cast<std::uint8_t>(account >> 8),
                                 static_cast<std::uint8_t>(account)};
    std::memcpy(reg.data(), head, sizeof head);
    reg[26] = 1;
    reg[27] = 30;
    return reg;
  };
  dbtest::InstallTestKeys(home_);  // the key data is stored enciphered
  AddOverdue(2, "0E02");
  ASSERT_EQ(dbtest::RunSql(login_, "SELECT zarn.test_report_comm_fail('" + Mac(2) + "')"), "");
  QueryMaker qm;
  SubscriberCalls subscribers = qm.Subscribers();
  ASSERT_TRUE(subscribers.SaveSubscriber(Mac(1).c_str(), 0, registration(0x0E01).data(),
                                         DbId::None()).Ok());
  std::uint16_t status = 0;
  const DbId holder = subscribers.FindSubscriberByMACDB(Mac(2).c_str(), status).Value();
  ASSERT_TRUE(holder.IsRow());
  ASSERT_TRUE(subscribers.SaveSubscriber(Mac(3).c_str(), 1, registration(0x0E02).data(), holder).Ok())
      << "the takeover of the holder's row";

  std::vector<CommFailRec> rows;
  int count = -1;
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rows, city_, city_));
  EXPECT_EQ(count, 0) << "both heard at their registration";
  for (int index : {1, 3}) {
    const std::string sql = "SELECT zarn.test_backdate_last_heard('" + Mac(index) + "', 91)";
    ASSERT_EQ(dbtest::RunSql(login_, sql), "");
  }
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rows, city_, city_));
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(Holds(rows, Mac(1)));
  EXPECT_TRUE(Holds(rows, Mac(3)));
  rows.clear();
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rows, city_, city_));
  EXPECT_EQ(count, 0) << "reported once";
}

TEST_F(SupervisionCallsTest, ListQueriesGiveAtMostTheCapAndTheRestNextTime) {
  // One overdue communicator more than a call gives (MACs as Mac(i)), made
  // in one statement.
  char sql[400];
  std::snprintf(sql, sizeof sql,
                "SELECT count(test_add_subscriber('0d%06x' || lpad(to_hex(i), 4, '0'), %d, %d,"
                " upper(lpad(to_hex(i), 4, '0')), 1, 90, %d, NULL, NULL, 0, 0))"
                " FROM generate_series(1, %d) i",
                static_cast<unsigned>(id_.number), city_, city_, kHourAgo,
                SupervisionCalls::kCommFailRowCap + 1);
  ASSERT_EQ(dbtest::RunSql(login_, sql), "");
  QueryMaker qm;
  std::vector<CommFailRec> rows;
  int count = 0;
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rows, city_, city_));
  EXPECT_EQ(count, SupervisionCalls::kCommFailRowCap);
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(SupervisionCalls::kCommFailRowCap));
  EXPECT_NE(DatabaseLog().find("GetCommFails: 10000 rows"), std::string::npos) << DatabaseLog();

  std::vector<CommFailRec> rest;
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rest, city_, city_));
  EXPECT_EQ(count, 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_FALSE(Holds(rows, MacOf(rest[0]))) << "the one left over is a row not reported before";
  ASSERT_TRUE(qm.Supervision().GetCommFails(count, rest, city_, city_));
  EXPECT_EQ(count, 0);
}

// Sites and the partner share the supervision edges of their rows, so one
// test walks them in order: a silent site, the partner receiver (a site
// last heard from the partner's address, not receiving) and an overdue
// communicator.
TEST_F(SupervisionCallsTest, SiteAndPartnerFailuresAndRestoralsAreReportedOnce) {
  const std::string silent = Mac(1), partnerMac = Mac(2), communicator = Mac(3);
  const char* const partnerIP = id_.ip;
  AddOverdue(1, "0CF1", [](dbtest::SubscriberRow& r) {
    r.status = 101;
    r.siteType = 201;
    r.ip = "198.51.100.6";
    r.receiveStatus = 1;
  });
  AddOverdue(2, "0CF2", [&](dbtest::SubscriberRow& r) {
    r.status = 101;
    r.siteType = 101;
    r.ip = partnerIP;
  });
  AddOverdue(3, "0C01");
  QueryMaker qm;
  CommFailRec partner;
  partner.subscriberId = DbId(5);
  ASSERT_TRUE(qm.Supervision().GetPartnerCommFail(partnerIP, partner, false));
  EXPECT_EQ(MacOf(partner), partnerMac);
  EXPECT_STREQ(partner.account, "0CF2");
  EXPECT_EQ(partner.supervisionState, 1);
  EXPECT_EQ(partner.subscriberId, DbId(0)) << "cleared before the fill";
  EXPECT_FALSE(qm.Supervision().GetPartnerCommFail(partnerIP, partner, false)) << "reported once";
  EXPECT_FALSE(qm.Supervision().GetPartnerCommFail(partnerIP, partner, true)) << "no check-in yet";

  std::vector<CommFailRec> rows;
  int count = 0;
  ASSERT_TRUE(qm.Supervision().GetAllSiteCommFails(count, rows));
  EXPECT_EQ(count, static_cast<int>(rows.size()));
  EXPECT_TRUE(Holds(rows, silent));
  EXPECT_FALSE(Holds(rows, partnerMac)) << "already reported as the partner";
  EXPECT_FALSE(Holds(rows, communicator)) << "communicators are not sites";
  rows.clear();
  ASSERT_TRUE(qm.Supervision().GetAllSiteCommFails(count, rows));
  EXPECT_FALSE(Holds(rows, silent)) << "reported once";
  rows.clear();
  ASSERT_TRUE(qm.Supervision().GetAllSiteRestorals(count, rows));
  EXPECT_FALSE(Holds(rows, silent)) << "no check-in yet";

  // The site checks in: its restoral is reported once.
  EXPECT_EQ(CheckIn(qm, silent.c_str(), "198.51.100.6", 1), 1);
  rows.clear();
  ASSERT_TRUE(qm.Supervision().GetAllSiteRestorals(count, rows));
  EXPECT_TRUE(Holds(rows, silent));
  rows.clear();
  ASSERT_TRUE(qm.Supervision().GetAllSiteRestorals(count, rows));
  EXPECT_FALSE(Holds(rows, silent)) << "restoral reported once";

  // The partner's receive status is read as it stands; its check-in
  // restores it once.
  CommFailRec receive;
  ASSERT_TRUE(qm.Supervision().GetPartnerRecvFails(partnerIP, receive));
  EXPECT_EQ(MacOf(receive), partnerMac);
  EXPECT_EQ(receive.receiveStatus, 0);
  EXPECT_EQ(CheckIn(qm, partnerMac.c_str(), partnerIP, 1), 1);
  ASSERT_TRUE(qm.Supervision().GetPartnerRecvFails(partnerIP, receive));
  EXPECT_EQ(receive.receiveStatus, 1);
  ASSERT_TRUE(qm.Supervision().GetPartnerCommFail(partnerIP, partner, true));
  EXPECT_EQ(MacOf(partner), partnerMac);
  EXPECT_EQ(partner.supervisionState, 0);
  EXPECT_FALSE(qm.Supervision().GetPartnerCommFail(partnerIP, partner, true))
      << "restoral reported once";

  // A receiver without partner asks with the no-partner address: no row.
  for (bool restorals : {false, true}) {
    EXPECT_FALSE(qm.Supervision().GetPartnerCommFail("255.255.255.255", partner, restorals));
  }
  EXPECT_FALSE(qm.Supervision().GetPartnerRecvFails("255.255.255.255", receive));
}

}  // namespace

namespace {

// Check-ins written together: each gets its own restore code (1 ends a comm
// fail, 0 not, -1 an unknown id), in any order of ids; a text holding the
// batch format's special characters does not break the call.
TEST_F(SupervisionCallsTest, BatchedCheckInsEachGetTheirOwnRestoreCode) {
  AddOverdue(1, "0D01", [](dbtest::SubscriberRow& r) { r.supervisionState = 1; });
  AddOverdue(2, "0D02");
  QueryMaker qm;
  std::uint16_t status = 0;
  const DbId failed = qm.Subscribers().FindSubscriberByMACDB(Mac(1).c_str(), status).Value();
  const DbId quiet = qm.Subscribers().FindSubscriberByMACDB(Mac(2).c_str(), status).Value();
  ASSERT_TRUE(failed.IsRow());
  ASSERT_TRUE(quiet.IsRow());
  std::vector<CheckInBatch::CheckIn> batch = {
      {quiet, "10.0.0.2", "1.0.2"}, {DbId(-5), "", ""}, {failed, "1\"2\\3\n", "7.7.7"}};
  ASSERT_TRUE(qm.CheckIns().RecordCheckIns(batch));
  EXPECT_EQ(batch[0].restoreCode, 0);
  EXPECT_EQ(batch[1].restoreCode, -1);
  EXPECT_EQ(batch[2].restoreCode, 1);

  std::vector<CheckInBatch::CheckIn> again = {{failed, "10.0.0.1", "1.0.1"}};
  ASSERT_TRUE(qm.CheckIns().RecordCheckIns(again));
  EXPECT_EQ(again[0].restoreCode, 0) << "the comm fail ended with the first";
}

// Two check-ins of one row in one batch count as one after the other: the
// first (lowest ordinal) ends the comm fail, the row keeps the last one's
// address and version; a communicator's reported comm fail is cleared, a
// site's stays for the restoral query. The rows are put in reported comm
// fail directly: the supervision queries report every test's rows, and
// would take other tests' edges. For the same reason the site's kept edge
// is read in the batch's own transaction, while its lock keeps the other
// tests' restoral queries off the row.
TEST_F(SupervisionCallsTest, TwoCheckInsOfOneRowInABatchCountInTurn) {
  AddOverdue(1, "0D11");
  AddOverdue(2, "0D12", [](dbtest::SubscriberRow& r) {
    r.status = 101;
    r.siteType = 201;
  });
  for (int index : {1, 2}) {
    const std::string sql = "SELECT zarn.test_report_comm_fail('" + Mac(index) + "')";
    ASSERT_EQ(dbtest::RunSql(login_, sql), "");
  }
  QueryMaker qm;
  std::uint16_t status = 0;
  SubscriberCalls subscribers = qm.Subscribers();
  const DbId communicator = subscribers.FindSubscriberByMACDB(Mac(1).c_str(), status).Value();
  const DbId site = subscribers.FindSubscriberByMACDB(Mac(2).c_str(), status).Value();
  ASSERT_TRUE(communicator.IsRow());
  ASSERT_TRUE(site.IsRow());
  std::vector<CheckInBatch::CheckIn> batch = {{site, "10.0.1.1", "2.0.1"},
                                              {communicator, "10.0.0.1", "1.0.1"},
                                              {site, "10.0.1.2", "2.0.2"},
                                              {communicator, "10.0.0.2", "1.0.2"}};
  ASSERT_TRUE(qm.CheckIns().RecordCheckIns(batch));
  const int expected[] = {1, 1, 0, 0};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].restoreCode, expected[i]) << "check-in " << i;
  }
  // Address, version, supervision state, reported comm fail; the site's
  // edge may be taken by another test's restoral query once the batch ends.
  const auto communicatorRow =
      dbtest::QueryRows(login_, "SELECT zarn.test_check_in_of('" + Mac(1) + "')");
  ASSERT_EQ(communicatorRow.size(), 1u);
  EXPECT_EQ(communicatorRow[0][0], "10.0.0.2 1.0.2 0 0");
  const auto siteRow = dbtest::QueryRows(login_, "SELECT zarn.test_check_in_of('" + Mac(2) + "')");
  ASSERT_EQ(siteRow.size(), 1u);
  EXPECT_EQ(siteRow[0][0].substr(0, 17), "10.0.1.2 2.0.2 0 ");

  ASSERT_EQ(dbtest::RunSql(login_, "SELECT zarn.test_report_comm_fail('" + Mac(2) + "')"), "");
  const std::string siteBatch =
      "[{\"n\":0,\"id\":" + std::to_string(static_cast<long long>(site.value())) +
      ",\"ip\":\"10.0.1.3\",\"ver\":\"2.0.3\"}]";
  const auto siteKept = dbtest::QueryRows(
      login_, "SELECT zarn.test_check_in_batch_of('" + siteBatch + "', '" + Mac(2) + "')");
  ASSERT_EQ(siteKept.size(), 1u);
  EXPECT_EQ(siteKept[0][0], "10.0.1.3 2.0.3 0 1");
}

}  // namespace
