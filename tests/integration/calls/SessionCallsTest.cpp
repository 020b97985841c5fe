/*
 * Tests the session request calls reached through QueryMaker::Sessions(). Request builds a record
 * for the fixture's own subscriber id and MAC, with data bytes counting up from a given first
 * byte. Listed narrows the list of all valid requests to that subscriber, so rows from other runs
 * on the cluster never affect the counts. The tests show that a read hands out the oldest pending
 * request once and marks it delivered, that expired requests are skipped by reads and lists, and
 * how deletion works by id or by MAC, type and session number.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <vector>

#include "data/QueryMaker.h"
#include "data/SessionCalls.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

// Each test works with a subscriber id and MAC of its own, so runs side by
// side or repeated on one cluster never meet each other's requests.
class SessionCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    const dbtest::TestIdentity identity = dbtest::NextIdentity(login_);
    // Adding the identity's number gives every test its own subscriber id.
    subscriberId_ = DbId(1000000000.0 + identity.number);  // above every id the cluster gives
    std::memcpy(mac_, identity.mac, sizeof mac_);
    std::memcpy(macText_, identity.macText, sizeof macText_);
  }

  SessionRequestRec Request(std::int16_t type, std::uint8_t firstByte) const {
    SessionRequestRec rec;
    std::memcpy(rec.mac, mac_, sizeof rec.mac);
    rec.type = type;
    rec.subscriberId = subscriberId_;
    // The uint8_t cast wraps the count, so with firstByte 0x50 the bytes run 0x50, 0x51, and so
    // on, modulo 256.
    for (std::size_t i = 0; i < sizeof rec.data; ++i) rec.data[i] = static_cast<std::uint8_t>(firstByte + i);
    return rec;
  }

  // The valid requests of this test's subscriber, in the order made.
  std::vector<SessionRequestRec> Listed(QueryMaker& qm) const {
    std::vector<SessionRequestRec> all, mine;
    // A failed list call is reported but does not stop the test; the helper still filters whatever
    // was returned.
    EXPECT_TRUE(qm.Sessions().GetAllValidSessionRequests(all));
    for (const SessionRequestRec& r : all) {
      if (r.subscriberId == subscriberId_) mine.push_back(r);
    }
    return mine;
  }

  // Converts now plus the given seconds to local time; for example, -120 gives a time two minutes
  // in the past.
  static SystemTime LocalTimeIn(int seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm local{};
    localtime_r(&t, &local);
    return FromTm(local);
  }

  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  DbId subscriberId_{0};
  std::uint8_t mac_[6] = {};
  char macText_[13] = {};
};

TEST_F(SessionCallsTest, RequestIsDeliveredOnceAndListedUntilDeleted) {
  QueryMaker qm;
  SessionRequestRec saved = Request(4, 0x10);
  saved.data[0] = 7;
  // The second argument is the session number; Value() is the new row id.
  const DbId id = qm.Sessions().SaveSessionRequest(saved, 0).Value();
  ASSERT_TRUE(id.IsRow());

  SessionRequestRec read;
  // The read returns the id of the request it handed out and fills the record.
  ASSERT_EQ(qm.Sessions().GetSessionRequest(subscriberId_, read).Value(), id);
  EXPECT_EQ(read.requestId, id);
  EXPECT_EQ(read.subscriberId, subscriberId_);
  EXPECT_EQ(0, std::memcmp(read.mac, mac_, sizeof mac_));
  EXPECT_EQ(read.type, 4);
  EXPECT_EQ(0, std::memcmp(read.data, saved.data, sizeof read.data));
  EXPECT_EQ(read.expirySet, 0);
  EXPECT_EQ(read.expiryTime.year, 0) << "no expiry is stored as none";
  EXPECT_EQ(read.state, 1) << "delivered by the read";

  // Delivered once: the next read finds nothing and leaves the record alone.
  SessionRequestRec untouched;
  // These sentinel values show that a not-found read writes nothing into the record.
  untouched.type = 99;
  untouched.requestId = DbId(12345);
  EXPECT_EQ(qm.Sessions().GetSessionRequest(subscriberId_, untouched).status(),
            DbStatus::kNotFound);
  EXPECT_EQ(untouched.type, 99);
  EXPECT_EQ(untouched.requestId, DbId(12345));

  std::vector<SessionRequestRec> listed = Listed(qm);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].requestId, id);
  EXPECT_EQ(listed[0].state, 1);
  EXPECT_EQ(0, std::memcmp(listed[0].data, saved.data, sizeof saved.data));

  // A delete by id passes no MAC, type or session number.
  EXPECT_TRUE(qm.Sessions().DeleteSessionRequest(id, nullptr, 0, 0));
  EXPECT_TRUE(Listed(qm).empty());
}

TEST_F(SessionCallsTest, PendingRequestsComeOldestFirst) {
  QueryMaker qm;
  const DbId first = qm.Sessions().SaveSessionRequest(Request(1, 0), 0).Value();
  const DbId second = qm.Sessions().SaveSessionRequest(Request(3, 0), 0).Value();
  ASSERT_TRUE(first.IsRow());
  // Ids grow in save order, and reads hand out the lower id first.
  ASSERT_LT(first, second);
  SessionRequestRec read;
  EXPECT_EQ(qm.Sessions().GetSessionRequest(subscriberId_, read).Value(), first);
  EXPECT_EQ(read.type, 1);
  EXPECT_EQ(qm.Sessions().GetSessionRequest(subscriberId_, read).Value(), second);
  EXPECT_EQ(read.type, 3);
  EXPECT_EQ(qm.Sessions().GetSessionRequest(subscriberId_, read).status(), DbStatus::kNotFound);
}

TEST_F(SessionCallsTest, ExpiredRequestsAreNeitherReadNorListedAndThePurgeRemovesThem) {
  QueryMaker qm;
  SessionRequestRec expired = Request(2, 0x40);
  expired.expirySet = 1;
  expired.expiryTime = LocalTimeIn(-120);
  SessionRequestRec later = Request(2, 0x50);
  later.expirySet = 1;
  later.expiryTime = LocalTimeIn(600);
  // Session numbers 1 and 2. The first request expired two minutes ago; the second expires in ten
  // minutes.
  const DbId expiredId = qm.Sessions().SaveSessionRequest(expired, 1).Value();
  const DbId laterId = qm.Sessions().SaveSessionRequest(later, 2).Value();
  ASSERT_TRUE(expiredId.IsRow());
  ASSERT_TRUE(laterId.IsRow());

  std::vector<SessionRequestRec> listed = Listed(qm);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].requestId, laterId);
  EXPECT_EQ(listed[0].expirySet, 1);
  // Only the time of day is compared for the expiry.
  EXPECT_EQ(listed[0].expiryTime.hour, later.expiryTime.hour);
  EXPECT_EQ(listed[0].expiryTime.minute, later.expiryTime.minute);
  EXPECT_EQ(listed[0].expiryTime.second, later.expiryTime.second);

  // The purge keeps what has not expired.
  EXPECT_TRUE(qm.Sessions().CheckForExpiredSessions());
  SessionRequestRec read;
  EXPECT_EQ(qm.Sessions().GetSessionRequest(subscriberId_, read).Value(), laterId)
      << "the expired one is passed over";
  EXPECT_EQ(read.expirySet, 1);
  EXPECT_EQ(0, std::memcmp(read.data, later.data, sizeof read.data));
}

TEST_F(SessionCallsTest, DeleteByMacAndTypeTakesOnlyTheMatchingSessionNumber) {
  QueryMaker qm;
  // Both requests are type 2 and differ only in session number, 0x1111 and 0x2222.
  const DbId one = qm.Sessions().SaveSessionRequest(Request(2, 1), 0x1111).Value();
  const DbId two = qm.Sessions().SaveSessionRequest(Request(2, 2), 0x2222).Value();
  const DbId other = qm.Sessions().SaveSessionRequest(Request(1, 3), 0).Value();
  ASSERT_TRUE(one.IsRow());
  ASSERT_TRUE(two.IsRow());
  ASSERT_TRUE(other.IsRow());

  // A zero id with a MAC, type 2 and 0x1111 removes only the first request; the other two remain,
  // still in save order.
  ASSERT_TRUE(qm.Sessions().DeleteSessionRequest(DbId(0), macText_, 2, 0x1111));
  std::vector<SessionRequestRec> listed = Listed(qm);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].requestId, two);
  EXPECT_EQ(listed[1].requestId, other);

  // Other types go by MAC and type alone, whatever the session number.
  char upper[13];
  for (int i = 0; i < 13; ++i) upper[i] = static_cast<char>(std::toupper(macText_[i]));
  // The upper-case MAC still matches, and 0x9999 matches no session number, yet the type 1 request
  // is removed.
  ASSERT_TRUE(qm.Sessions().DeleteSessionRequest(DbId::None(), upper, 1, 0x9999));
  listed = Listed(qm);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].requestId, two);
  // Removes the last request this test made.
  ASSERT_TRUE(qm.Sessions().DeleteSessionRequest(two, nullptr, 0, 0));
}

}  // namespace
