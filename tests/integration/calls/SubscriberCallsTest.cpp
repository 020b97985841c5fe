/*
 * Runs the subscriber database calls against a test cluster: a registration saved through
 * SaveSubscriber is read back by MAC, by upper-case MAC and by account, with its keys and Blowfish
 * schedule, in both plain and secure key mode. Other tests check that unknown MACs and accounts
 * come back not found, that an unreachable source reports failure instead, that preloaded rows
 * without usable keys give no keys, that the page summaries count rows by status, and that status
 * update, delete and the CSV export agree. Each fixture's SetUp picks the cluster and installs
 * test keys before any QueryMaker is made.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "data/DataOptions.h"
#include "data/PageCalls.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "data/SubscriberCipher.h"
#include "foundation/HexText.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// A registration body with the given account values and a key pattern.
std::vector<std::uint8_t> Registration(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
                                       std::uint8_t keySeed) {
  // Bytes 2-3, 4-5 and 6-7 hold city, CSID and account big-endian, so account 0x3344 reads back as
  // the text "3344"; the key fills 256 bytes from kRegistrationKeyOffset, each byte keySeed plus
  // seven times its index, wrapping modulo 256.
  std::vector<std::uint8_t> reg(kRegistrationRecSize, 0);
  reg[0] = 0;
  reg[1] = 5;
  reg[2] = city >> 8;
  reg[3] = city & 0xFF;
  reg[4] = csid >> 8;
  reg[5] = csid & 0xFF;
  reg[6] = account >> 8;
  reg[7] = account & 0xFF;
  reg[24] = 0;
  reg[25] = 0;
  reg[26] = 1;
  reg[27] = 30;  // 90 s
  for (std::size_t i = 0; i < 256; ++i) reg[kRegistrationKeyOffset + i] = static_cast<std::uint8_t>(keySeed + i * 7);
  return reg;
}

class SubscriberCallsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The key mode is set from the test parameter after the keys are installed: false runs plain
  // mode, true secure mode, and the suite instantiates both.
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    DataOptions options = GetDataOptions();
    options.secureKeyMode = GetParam();
    SetDataOptions(options);
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

TEST_P(SubscriberCallsTest, SavedSubscriberReadsBackWithItsKeysAndSchedule) {
  QueryMaker qm;
  // The last MAC byte, the account and the key seed all differ by parameter, so the two runs never
  // share a row or an account on one cluster.
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0x10, 0x00, static_cast<std::uint8_t>(GetParam() ? 2 : 1)};
  char macText[13];
  MACToText(mac, macText);
  std::vector<std::uint8_t> reg = Registration(0x0011, 0x0022, GetParam() ? 0x3345 : 0x3344, GetParam() ? 9 : 3);
  // DbId::None() makes a new row; the id it returns is the one every later look-up must match.
  DbId id = qm.Subscribers().SaveSubscriber(macText, 0, reg.data(), DbId::None()).Value();
  ASSERT_TRUE(id.IsRow());

  SubscriberRec rec;
  SubscriberKeys keys;
  bool keysValid = false;
  // A count of 1 means one row was found; keysValid must be true before the key bytes are worth
  // comparing.
  EXPECT_EQ(qm.Subscribers().GetAllSubscriberParams(mac, rec, &keys, keysValid).Value(), 1);
  ASSERT_TRUE(keysValid);
  EXPECT_EQ(rec.subscriberId, id);
  EXPECT_EQ(rec.city, 0x0011);
  EXPECT_EQ(rec.csid, 0x0022);
  EXPECT_STREQ(rec.account, GetParam() ? "3345" : "3344");
  EXPECT_EQ(rec.supervisionSeconds, 90);
  // The raw key and both parts of the schedule come back equal in either mode, so a key stored in
  // secure mode is read back as the same plain bytes.
  EXPECT_EQ(0, std::memcmp(keys.keyData, reg.data() + kRegistrationKeyOffset, 256));
  SubscriberKeys expected;
  MakeBlowfishSchedule(reg.data() + kRegistrationKeyOffset, expected);
  EXPECT_EQ(0, std::memcmp(keys.sBoxes, expected.sBoxes, sizeof keys.sBoxes));
  EXPECT_EQ(0, std::memcmp(keys.pArray, expected.pArray, sizeof keys.pArray));

  // A re-registration keeps the id; the upper-case MAC finds the same row.
  EXPECT_EQ(qm.Subscribers().SaveSubscriber(macText, 1, reg.data(), id).Value(), id);
  std::uint16_t status = 0;
  char upper[13];
  // The loop copies the terminator too, which toupper leaves as zero.
  for (int i = 0; i < 13; ++i) upper[i] = static_cast<char>(std::toupper(macText[i]));
  EXPECT_EQ(qm.Subscribers().FindSubscriberByMACDB(upper, status).Value(), id);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(qm.Subscribers()
                .FindSubscriberByAccountDB(GetParam() ? "3345" : "3344", 0x0011, 0x0022, status, 0)
                .Value(),
            id);
}

INSTANTIATE_TEST_SUITE_P(PlainAndSecure, SubscriberCallsTest, ::testing::Bool());

class SubscriberQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
};

TEST_F(SubscriberQueryTest, UnknownMacIsNotFoundAndLeavesTheRecord) {
  QueryMaker qm;
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0xFF, 0xFF, 0xFE};
  SubscriberRec rec;
  // The record and keys are preset (77, 0xAB, true) to show exactly what a miss changes.
  rec.status = 77;
  SubscriberKeys keys;
  std::memset(keys.keyData, 0xAB, sizeof keys.keyData);
  bool keysValid = true;
  // A miss clears keysValid and the key bytes but leaves the record's own fields as they were.
  EXPECT_EQ(qm.Subscribers().GetAllSubscriberParams(mac, rec, &keys, keysValid).status(),
            DbStatus::kNotFound);
  EXPECT_FALSE(keysValid);
  EXPECT_EQ(rec.status, 77);
  EXPECT_EQ(keys.keyData[0], 0) << "no earlier subscriber's keys survive";
  std::uint16_t status = 0;
  EXPECT_EQ(qm.Subscribers().FindSubscriberByMACDB("02a4e7fffffe", status).status(),
            DbStatus::kNotFound);
  EXPECT_EQ(qm.Subscribers().FindSubscriberByAccountDB("EEEE", 1, 2, status, 0).status(),
            DbStatus::kNotFound);
  // The boolean form of the MAC look-up reports the same miss as false.
  EXPECT_FALSE(qm.Subscribers().GetSubscriberRecByMACDB(mac, rec));
}

// A look-up the database cannot answer is told from an unknown MAC: the
// caller learns that nothing is known of the MAC, not that it is unknown.
TEST_F(SubscriberQueryTest, LookUpWithoutADatabaseFailsInsteadOfNotFinding) {
  // A login naming a source that does not exist, with keys passed as nullptr; keysValid starts
  // true to show that a failure clears it too.
  QueryMaker unreachable(PrivateLogin{u"ZarnPCTestNoSuchSource", u"nobody", u"none"});
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0xFF, 0xFF, 0xFE};
  SubscriberRec rec;
  bool keysValid = true;
  EXPECT_EQ(unreachable.Subscribers().GetAllSubscriberParams(mac, rec, nullptr, keysValid).status(),
            DbStatus::kFailed);
  EXPECT_FALSE(keysValid);
}

TEST_F(SubscriberQueryTest, TestDataKeysOfTheWrongKindGiveNoKeys) {
  // 02a4e7000201 has no key columns; in secure mode there is no blob either.
  QueryMaker qm;
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0x00, 0x02, 0x01};
  for (bool secure : {false, true}) {
    DataOptions options = GetDataOptions();
    options.secureKeyMode = secure;
    SetDataOptions(options);
    SubscriberRec rec;
    SubscriberKeys keys;
    bool keysValid = true;
    // In both modes the row is found (count 1) while keysValid comes back false.
    EXPECT_EQ(qm.Subscribers().GetAllSubscriberParams(mac, rec, &keys, keysValid).Value(), 1)
        << secure;
    EXPECT_FALSE(keysValid) << secure;
  }
}

TEST_F(SubscriberQueryTest, SummariesCountByStatus) {
  QueryMaker qm;
  std::uint32_t active = 0, commFail = 0, substitutable = 0;
  // Counts over the preloaded test rows selected by 1 and 2; the site summary below reuses and
  // overwrites the same three outputs.
  ASSERT_TRUE(qm.Pages().GetSubscriberSummary(active, commFail, substitutable, 1, 2));
  EXPECT_EQ(active, 2u);
  EXPECT_EQ(commFail, 1u);
  EXPECT_EQ(substitutable, 1u);
  ASSERT_TRUE(qm.Pages().GetSiteSummary(active, commFail, substitutable, 1, 2));
  EXPECT_EQ(active, 1u);
  EXPECT_EQ(commFail, 0u);
  EXPECT_EQ(substitutable, 0u);
}

}  // namespace

namespace {

TEST_F(SubscriberQueryTest, StatusUpdateDeleteAndExport) {
  QueryMaker qm;
  std::vector<std::uint8_t> reg = Registration(0x0060, 0x0061, 0x6262, 1);
  DbId id = qm.Subscribers().SaveSubscriber("02a4e7600001", 0, reg.data(), DbId::None()).Value();
  ASSERT_TRUE(id.IsRow());
  std::uint16_t status = 0;
  // Status 3 is set through the upper-case MAC and read back through the lower-case one, so the
  // MAC match ignores case.
  ASSERT_TRUE(qm.Subscribers().UpdateSubscriberStatusByMAC("02A4E7600001", 3));
  EXPECT_EQ(qm.Subscribers().FindSubscriberByMACDB("02a4e7600001", status).Value(), id);
  EXPECT_EQ(status, 3);
  // UpdateSubscriberByMAC is the delete: the row stays findable by MAC with status 0, but its
  // account no longer matches.
  ASSERT_TRUE(qm.Subscribers().UpdateSubscriberByMAC("02a4e7600001"));
  EXPECT_EQ(qm.Subscribers().FindSubscriberByMACDB("02a4e7600001", status).Value(), id);
  EXPECT_EQ(status, 0) << "the console's Delete marks the row deleted";
  EXPECT_EQ(qm.Subscribers().FindSubscriberByAccountDB("6262", 0x60, 0x61, status, 0).status(),
            DbStatus::kNotFound)
      << "a deleted account is free again";

  std::string name;
  // Writes the CSV under home_ and returns only the file's name, which begins with the 0x1A and
  // 0x02 arguments in hex.
  ASSERT_TRUE(qm.Pages().GetAllSubscribers(1, 2, 0, 0x1A, 0x02, home_.Home(), &name));
  EXPECT_EQ(name.rfind("1A-02Subscribers", 0), 0u) << name;
  std::string csv = testsupport::ReadFile(home_.Home() + name);
  EXPECT_NE(csv.find("02a4e7000101,01,02,0101,Act,OK,90\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("02a4e7000103,01,02,0103,Sub,OK,0\n"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("02a4e7000201"), std::string::npos) << "another city and CSID";
}

}  // namespace
