/*
 * Checks PData::GetQOSSummary, which fills the shared PData::QOSSummaryList from reports saved
 * with PData::SaveQOS. Each test gets its own MAC, account, city and subscriber id from
 * dbtest::NextIdentity. Report builds a record whose header carries that city, CSID and account,
 * and whose summary numbers are the base value plus their byte offset, so every field read back
 * shows which offset it came from. The tests save reports, search by id, MAC or city/CSID/account,
 * and check order, field mapping, the empty and invalid-database cases, and the row cap.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

#include "data/PData.h"
#include "data/QueryMaker.h"
#include "tests/integration/support/DbTestEnv.h"

// The console's QOS summary over reports stored with SaveQOS: newest first,
// by subscriber id, by MAC or by city, CSID and account, at most 100 rows.
// Each test stores under a MAC, account and subscriber id of its own.
namespace {

// Writes the value least significant byte first. For example, 0x01020304 at offset 8 gives bytes
// 04 03 02 01 at offsets 8 to 11.
void PutNumber(QOSRec& rec, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) rec.report[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class QOSSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    // The valid flag is static and one test clears it, so SetUp and TearDown both set it back;
    // otherwise it would carry over into later tests.
    QueryMaker::setDBValid(true);
    const dbtest::TestIdentity id = dbtest::NextIdentity(login_);
    std::snprintf(mac_, sizeof mac_, "%s", id.macText);
    account_ = id.account;
    // Four upper-case hex digits plus the terminator. For example, account 0xAB gives "00AB".
    std::snprintf(accountText_, sizeof accountText_, "%04X", account_);
    city_ = id.city;
    // Adding the identity's number keeps each test's subscriber id distinct from the others on the
    // same cluster.
    subscriberId_ = DbId(3000000000.0 + id.number);
  }
  void TearDown() override {
    QueryMaker::setDBValid(true);
    PData::DeleteQueryMaker();
  }

  // A report of this test's communicator received at 10:00:`second`, its
  // summary numbers made from `base`.
  QOSRec Report(std::uint16_t qosType, std::uint16_t second, std::uint32_t base) const {
    QOSRec rec;
    rec.subscriberId = subscriberId_;
    std::snprintf(rec.macText, sizeof rec.macText, "%s", mac_);
    // The city goes high byte first into bytes 2 and 3, kCsid into byte 5, and the account high
    // byte first into bytes 6 and 7; the search by city, CSID and account matches on these.
    const std::uint8_t header[12] = {0x00, 0x03,
                                     static_cast<std::uint8_t>(city_ >> 8),
                                     static_cast<std::uint8_t>(city_),
                                     0x00, kCsid,
                                     static_cast<std::uint8_t>(account_ >> 8),
                                     static_cast<std::uint8_t>(account_),
                                     0, 1, 0, 0};
    std::copy(header, header + 12, rec.header);
    rec.receiveTime = SystemTime{2026, 12, 0, 15, 10, 0, second, 0};
    rec.qosType = qosType;
    rec.messageKind = 3;
    // With base 5000 these slots read 5000, 5004, 5008, 5020, 5024, 5028 and 5032. The first
    // test's expectations map them to line voltage, battery voltage, receiver level, min and max
    // signal, five bars and radio technology.
    for (std::size_t offset : {0u, 4u, 8u, 20u, 24u, 28u, 32u}) {
      PutNumber(rec, offset, base + static_cast<std::uint32_t>(offset));
    }
    return rec;
  }

  static constexpr std::uint8_t kCsid = 0x72;
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  char mac_[13] = {};
  std::uint16_t account_ = 0;
  char accountText_[5] = {};
  std::uint16_t city_ = 0;
  DbId subscriberId_{0};
};

TEST_F(QOSSummaryTest, ReportsOfTheCommunicatorNewestFirstByIdByMacAndByAccount) {
  QOSRec first = Report(2, 1, 1000);
  QOSRec newest = Report(18, 3, 5000);
  // Replaces the 5004 at offset 4, so the check shows an all-ones 32-bit value survives unchanged.
  PutNumber(newest, 4, 0xFFFFFFFF);  // a battery voltage with all bits set
  QOSRec middle = Report(20, 2, 3000);
  // Saved in the second order 1, 3, 2, so the expected order 3, 2, 1 has to come from the receive
  // time, not from insertion order.
  for (const QOSRec* rec : {&first, &newest, &middle}) ASSERT_TRUE(PData::SaveQOS(*rec));
  // Another communicator of the same city and CSID, with another account.
  const dbtest::TestIdentity otherId = dbtest::NextIdentity(login_);
  // At second 4 this is the newest report of all. It must still never appear, because its id, MAC
  // and account all differ.
  QOSRec other = Report(2, 4, 9000);
  other.subscriberId = DbId(3000000000.0 + otherId.number);
  std::snprintf(other.macText, sizeof other.macText, "%s", otherId.macText);
  other.header[6] = static_cast<std::uint8_t>(otherId.account >> 8);
  other.header[7] = static_cast<std::uint8_t>(otherId.account);
  ASSERT_TRUE(PData::SaveQOS(other));

  char upperMac[13];
  // Upper-casing the MAC and lower-casing the account shows that both searches ignore case.
  for (int i = 0; i < 13; ++i) upperMac[i] = static_cast<char>(std::toupper(mac_[i]));
  char lowerAccount[5];
  for (int i = 0; i < 5; ++i) lowerAccount[i] = static_cast<char>(std::tolower(accountText_[i]));
  const struct {
    const char* name;
    DbId subscriberId;
    const char* macText;
    std::uint16_t city, csid;
    const char* account;
  } searches[] = {
      {"by subscriber id", subscriberId_, nullptr, 0, 0, nullptr},
      {"by MAC, in upper case", DbId::None(), upperMac, 0, 0, nullptr},
      {"by city, CSID and account, in lower case", DbId::None(), nullptr, city_, kCsid,
       lowerAccount},
      {"the id before the MAC", subscriberId_, "02a4e7ffffff", 0, 0, nullptr},
  };
  // The last search pairs the fixture's id with a MAC that has no reports and still finds the
  // three rows, so the id takes precedence over the MAC.
  for (const auto& s : searches) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(PData::GetQOSSummary(s.subscriberId, s.macText, s.city, s.csid, s.account));
    // The lock is held while the shared list is read.
    std::lock_guard<std::mutex> lock(PData::QOSSummaryListLock);
    ASSERT_EQ(PData::QOSSummaryList.size(), 3u);
    EXPECT_EQ(PData::QOSSummaryList[1].messageType, 20u);
    EXPECT_EQ(PData::QOSSummaryList[2].messageType, 2u);
    const QOSSummaryRec& row = PData::QOSSummaryList[0];
    EXPECT_EQ(row.subscriberId, subscriberId_);
    EXPECT_STREQ(row.macText, mac_);
    EXPECT_EQ(row.lineVoltage, 5000u);
    EXPECT_EQ(row.batteryVoltage, 0xFFFFFFFFu);
    EXPECT_EQ(row.receiverLevel, 5008u);
    EXPECT_EQ(row.minSignal, 5020u);
    EXPECT_EQ(row.maxSignal, 5024u);
    EXPECT_EQ(row.messageType, 18u);
    EXPECT_EQ(row.fiveBars, 5028u);
    EXPECT_EQ(row.radioTechnology, 5032u);
    const SystemTime& t = row.time;
    // Only the newest report, received at second 3, heads the list.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds}),
              std::vector<int>({2026, 12, 15, 10, 0, 3, 0}));
  }
}

TEST_F(QOSSummaryTest, NoRowEmptiesTheListAndSucceeds) {
  ASSERT_TRUE(PData::SaveQOS(Report(2, 1, 1000)));
  const struct {
    const char* name;
    const char* macText;
    const char* account;
  } searches[] = {
      {"a MAC without reports", "02a4e7ffffff", nullptr},
      {"no MAC and no account", nullptr, nullptr},
      {"an empty account", nullptr, ""},
  };
  for (const auto& s : searches) {
    SCOPED_TRACE(s.name);
    // Each case first refills the list with one row, so the empty list afterwards shows that the
    // search itself cleared it.
    ASSERT_TRUE(PData::GetQOSSummary(DbId::None(), mac_, 0, 0, nullptr));
    ASSERT_EQ(PData::QOSSummaryList.size(), 1u);
    EXPECT_TRUE(PData::GetQOSSummary(DbId::None(), s.macText, city_, kCsid, s.account));
    EXPECT_TRUE(PData::QOSSummaryList.empty());
  }
  ASSERT_TRUE(PData::GetQOSSummary(DbId::None(), mac_, 0, 0, nullptr));
  QueryMaker::setDBValid(false);
  // With the database marked invalid the call fails and still leaves the list empty.
  EXPECT_FALSE(PData::GetQOSSummary(DbId::None(), mac_, 0, 0, nullptr));
  EXPECT_TRUE(PData::QOSSummaryList.empty());
}

TEST_F(QOSSummaryTest, AtMostTheNewestHundredRows) {
  // Saves kQOSSummaryCapacity + 1 reports. Report i is at minute i / 60 and second i % 60, so
  // every receive time differs and i = 0 is the oldest.
  for (std::uint16_t i = 0; i <= PData::kQOSSummaryCapacity; ++i) {
    QOSRec rec = Report(2, 0, 100000 + i);
    rec.receiveTime.minute = static_cast<std::uint16_t>(i / 60);
    rec.receiveTime.second = static_cast<std::uint16_t>(i % 60);
    ASSERT_TRUE(PData::SaveQOS(rec));
  }
  ASSERT_TRUE(PData::GetQOSSummary(DbId::None(), mac_, 0, 0, nullptr));
  ASSERT_EQ(PData::QOSSummaryList.size(), PData::kQOSSummaryCapacity);
  EXPECT_EQ(PData::QOSSummaryList.front().lineVoltage, 100000u + PData::kQOSSummaryCapacity);
  // The base is 100000 + i, so the newest row is 100000 + kQOSSummaryCapacity. Dropping i = 0
  // leaves 100001 as the last row.
  EXPECT_EQ(PData::QOSSummaryList.back().lineVoltage, 100001u) << "the oldest report is left out";
}

}  // namespace
