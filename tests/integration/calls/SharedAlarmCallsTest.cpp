#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "data/QueryMaker.h"
#include "data/SharedAlarmCalls.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

constexpr std::uint32_t kDelayed = 0x0101;
constexpr std::uint32_t kTypeDelayed = 0x201;
constexpr std::uint32_t kTypeUpdate = 0x401;

// Each test works in a city of its own, so runs side by side or repeated on
// one cluster never meet each other's rows.
class SharedAlarmCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    const dbtest::TestIdentity identity = dbtest::NextIdentity(login_);
    city_ = identity.city;
    std::memcpy(mac_, identity.macText, sizeof mac_);
  }

  SharedAlarmRec Alarm(const char* account, std::uint32_t sequence, std::uint32_t type,
                       std::uint32_t flags, std::uint32_t delay) const {
    SharedAlarmRec rec;
    for (std::size_t i = 0; i < 41; ++i) rec.body[i] = static_cast<std::uint8_t>(i * 3 + 1);
    std::snprintf(rec.account, sizeof rec.account, "%s", account);
    std::snprintf(rec.automationText, sizeof rec.automationText, "01 1234 E130 01 001");
    rec.prefixLength = 8;
    rec.rxLine = 3;
    std::snprintf(rec.source, sizeof rec.source, "C");
    rec.time = SystemTime{2026, 3, 0, 14, 9, 26, 53, 0};
    rec.csid = kCsid;
    rec.city = city_;
    std::snprintf(rec.description, sizeof rec.description, "Einbruch Zone 1 \xC3\xA4");
    std::snprintf(rec.macText, sizeof rec.macText, "%s", mac_);
    std::snprintf(rec.extraText, sizeof rec.extraText, "Burglary");
    rec.type = type;
    rec.delay = delay;
    rec.sequence = sequence;
    rec.recordFlag = 1;
    rec.flags = flags;
    for (std::size_t i = 0; i < sizeof rec.storedMessage; ++i) rec.storedMessage[i] = static_cast<std::uint8_t>(255 - i);
    rec.storedLength = 64;
    for (std::size_t i = 0; i < sizeof rec.eventData; ++i) rec.eventData[i] = static_cast<std::uint8_t>(i);
    rec.origin = 0x0600;
    std::snprintf(rec.peerIP, sizeof rec.peerIP, "192.0.2.17");
    std::snprintf(rec.localIP, sizeof rec.localIP, "192.0.2.1");
    rec.connectionKind = 1;
    return rec;
  }

  static constexpr std::uint16_t kCsid = 0x0022;
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  std::uint16_t city_ = 0;
  char mac_[13] = {};
};

TEST_F(SharedAlarmCallsTest, SavedAlarmReadsBackWhole) {
  QueryMaker qm;
  SharedAlarmRec saved = Alarm("12AB", 77, kTypeDelayed, kDelayed, 3600);
  const std::time_t before = std::time(nullptr);
  DbId id = qm.SharedAlarms().SaveSharedAlarm(saved).Value();
  ASSERT_TRUE(id.IsRow());

  SharedAlarmRec read;
  ASSERT_TRUE(qm.SharedAlarms().GetMatchingAlarmDB(city_, kCsid, "12ab", 77, read));
  EXPECT_EQ(read.sharedId, id);
  EXPECT_EQ(0, std::memcmp(read.body, saved.body, sizeof read.body));
  EXPECT_STREQ(read.account, "12AB");
  EXPECT_STREQ(read.automationText, saved.automationText);
  EXPECT_EQ(read.prefixLength, 8u);
  EXPECT_EQ(read.rxLine, 3);
  EXPECT_STREQ(read.source, "C");
  EXPECT_EQ(read.time.year, 2026);
  EXPECT_EQ(read.time.day, 14);
  EXPECT_EQ(read.time.second, 53);
  EXPECT_EQ(read.csid, kCsid);
  EXPECT_EQ(read.city, city_);
  EXPECT_STREQ(read.description, saved.description);
  EXPECT_STREQ(read.macText, mac_);
  EXPECT_STREQ(read.extraText, "Burglary");
  EXPECT_EQ(read.type, kTypeDelayed);
  EXPECT_EQ(read.recordFlag, 1u);
  EXPECT_EQ(read.flags, kDelayed);
  EXPECT_EQ(0, std::memcmp(read.storedMessage, saved.storedMessage, sizeof read.storedMessage));
  EXPECT_EQ(read.storedLength, 64u);
  EXPECT_EQ(0, std::memcmp(read.eventData, saved.eventData, sizeof read.eventData));
  EXPECT_EQ(read.origin, 0x0600);
  EXPECT_STREQ(read.peerIP, "192.0.2.17");
  EXPECT_STREQ(read.localIP, "192.0.2.1");
  EXPECT_EQ(read.connectionKind, 1u);
  // Delay and sequence are not read back; the due time is the server's now
  // plus the delay (the cluster runs in this machine's time zone).
  EXPECT_EQ(read.delay, 0u);
  EXPECT_EQ(read.sequence, 0u);
  std::tm due{};
  due.tm_year = read.secondTime.year - 1900;
  due.tm_mon = read.secondTime.month - 1;
  due.tm_mday = read.secondTime.day;
  due.tm_hour = read.secondTime.hour;
  due.tm_min = read.secondTime.minute;
  due.tm_sec = read.secondTime.second;
  due.tm_isdst = -1;
  const std::time_t dueTime = std::mktime(&due);
  EXPECT_GE(dueTime, before + 3600 - 2);
  EXPECT_LE(dueTime, std::time(nullptr) + 3600 + 2);

  // No row: false and the record is left as it was.
  SharedAlarmRec untouched;
  untouched.flags = 0xBEEF;
  EXPECT_FALSE(qm.SharedAlarms().GetMatchingAlarmDB(city_, kCsid, "12AB", 78, untouched));
  EXPECT_EQ(untouched.flags, 0xBEEFu);
}

TEST_F(SharedAlarmCallsTest, DuplicateOfAnUnfinishedAlarmIsRefusedUntilItIsClosed) {
  QueryMaker qm;
  DbId first =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0042", 5, kTypeDelayed, kDelayed, 3600)).Value();
  ASSERT_TRUE(first.IsRow());
  EXPECT_EQ(
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0042", 5, kTypeDelayed, kDelayed, 3600)).status(),
      DbStatus::kDuplicate);
  // Another sequence, or the update alarm of the same one, is a new alarm.
  DbId other =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0042", 6, kTypeDelayed, kDelayed, 3600)).Value();
  DbId update =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0042", 5, kTypeUpdate, 0x0311, 0)).Value();
  EXPECT_TRUE(other.IsRow());
  EXPECT_TRUE(update.IsRow());
  EXPECT_NE(other, first);
  EXPECT_NE(update, first);

  // Closed, the alarm may come again; the match then finds the new row.
  ASSERT_TRUE(qm.SharedAlarms().UpdateSharedMessageStatus(first, kDelayed | 0x000C, 1));
  SharedAlarmRec read;
  ASSERT_TRUE(qm.SharedAlarms().GetMatchingAlarmDB(city_, kCsid, "0042", 5, read));
  EXPECT_EQ(read.sharedId, update);  // the newest row of that sequence
  DbId again =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0042", 5, kTypeDelayed, kDelayed, 3600)).Value();
  EXPECT_LT(update, again);
  // An update alarm saved finished (manual mode) never blocks a later one.
  SharedAlarmRec finished = Alarm("0043", 1, kTypeUpdate, 0x0311 | 0x000C, 0);
  finished.recordFlag = 3;
  EXPECT_TRUE(qm.SharedAlarms().SaveSharedAlarm(finished).Value().IsRow());
  EXPECT_TRUE(qm.SharedAlarms().SaveSharedAlarm(finished).Value().IsRow());
}

// The life of a delayed alarm in direct mode: ready once when due, sent to
// the automation, delivered, its reply taken by one ping, finished.
TEST_F(SharedAlarmCallsTest, DelayedAlarmIsHandedOutOnceThenPickedUpByOnePing) {
  QueryMaker qm;
  DbId due =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0101", 1, kTypeDelayed, kDelayed, 0)).Value();
  DbId later =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0102", 2, kTypeDelayed, kDelayed, 3600)).Value();
  DbId update =
      qm.SharedAlarms().SaveSharedAlarm(Alarm("0103", 3, kTypeUpdate, 0x0311, 0)).Value();
  ASSERT_TRUE(due.IsRow());
  ASSERT_TRUE(later.IsRow());
  ASSERT_TRUE(update.IsRow());

  std::vector<SharedAlarmRec> ready;
  EXPECT_FALSE(qm.SharedAlarms().GetNextReadyToSendSharedAlarm(city_ + 1, kCsid, ready));
  ASSERT_TRUE(qm.SharedAlarms().GetNextReadyToSendSharedAlarm(city_, kCsid, ready));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].sharedId, due);
  EXPECT_EQ(ready[0].recordFlag, 2u);
  EXPECT_EQ(ready[0].flags, kDelayed | 0x0200u);
  EXPECT_FALSE(qm.SharedAlarms().GetNextReadyToSendSharedAlarm(city_, kCsid, ready));
  EXPECT_EQ(ready.size(), 1u);

  // The automation acknowledged it: delivered and acknowledged.
  const std::uint32_t delivered = kDelayed | 0x0200 | 0x000C;
  ASSERT_TRUE(qm.SharedAlarms().UpdateSharedMessageStatus(due, delivered, 0));
  SharedAlarmRec read;
  ASSERT_TRUE(qm.SharedAlarms().GetMatchingAlarmDB(city_, kCsid, "0101", 1, read));
  EXPECT_EQ(read.flags, delivered);
  EXPECT_EQ(read.recordFlag, 2u);

  // The first ping takes the delivered alarm's reply and finishes it; the
  // next takes the waiting one (not delivered: it stays in play); then none.
  SharedAlarmRec ping;
  ASSERT_TRUE(qm.SharedAlarms().GetNextPingableAlarmDB(mac_, ping));
  EXPECT_EQ(ping.sharedId, due);
  EXPECT_EQ(ping.flags, delivered | 0x0010u);
  EXPECT_EQ(ping.recordFlag, 3u);
  EXPECT_EQ(ping.storedLength, 64u);
  char upper[13];
  for (int i = 0; i < 13; ++i) upper[i] = static_cast<char>(std::toupper(mac_[i]));
  ASSERT_TRUE(qm.SharedAlarms().GetNextPingableAlarmDB(upper, ping));
  EXPECT_EQ(ping.sharedId, later);
  EXPECT_EQ(ping.recordFlag, 2u);
  SharedAlarmRec none;
  EXPECT_FALSE(qm.SharedAlarms().GetNextPingableAlarmDB(mac_, none));
  EXPECT_EQ(none.sharedId, DbId::None());

  // A status update keeps the taken reply taken; close finishes the row.
  ASSERT_TRUE(qm.SharedAlarms().UpdateSharedMessageStatus(later, kDelayed, 0));
  ASSERT_TRUE(qm.SharedAlarms().UpdateSharedMessageStatus(update, 0x0311 | 0x000C, 1));
  ASSERT_TRUE(qm.SharedAlarms().GetMatchingAlarmDB(city_, kCsid, "0102", 2, read));
  EXPECT_EQ(read.flags, kDelayed | 0x0010u);
  ASSERT_TRUE(qm.SharedAlarms().GetMatchingAlarmDB(city_, kCsid, "0103", 3, read));
  EXPECT_EQ(read.recordFlag, 3u);
  // An unknown id changes nothing and is no failure.
  EXPECT_TRUE(qm.SharedAlarms().UpdateSharedMessageStatus(DbId(9.0e15), 0, 0));
}

}  // namespace

namespace {

// Rows of city and CSID 3087 in db/test/test_data.sql: sequence 901 due two
// days ago, 902 an hour ago (a fresh cluster each run of scripts/test).
TEST(SharedAlarmExpiryTest, RowsDueMoreThanADayAgoGo) {
  testsupport::TempHome home;
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  dbtest::UseCluster(login);
  QueryMaker qm;
  SharedAlarmRec rec;
  // Another test's receiver may have run the expiry first; either way the
  // old row is gone afterwards and the recent one kept.
  ASSERT_TRUE(qm.SharedAlarms().CheckForExpiredSharedMessages());
  EXPECT_FALSE(qm.SharedAlarms().GetMatchingAlarmDB(3087, 3087, "0E01", 901, rec));
  EXPECT_TRUE(qm.SharedAlarms().GetMatchingAlarmDB(3087, 3087, "0E01", 902, rec));
}

}  // namespace
