/*
 * Tests the session request store directly against the test cluster. AddSessionRequest writes a
 * row, GetSessionRequest hands a subscriber's pending requests out one at a time, and
 * DeleteSessionRequest removes rows by request id or by MAC, type and session number.
 * LoadSessionRequests fills the shared list that RequestsOf filters. A ManualClock fixes the time
 * of creation so that expiry can be checked exactly, and the last test marks the database not
 * valid and checks that every call fails without changing its output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "CentralStation/Listeners/SessionRequests.h"
#include "platform/Clock.h"
#include "tests/integration/control/SessionTestSupport.h"

namespace {

using sessiontest::RequestsOf;
using sessiontest::Subscriber;

class SessionRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    QueryMaker::setDBValid(true);
    ASSERT_TRUE(sub_.Register());
  }
  void TearDown() override {
    ClearSessionRequests();
    PData::DeleteQueryMaker();
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  Subscriber sub_;
};

TEST_F(SessionRequestsTest, TextsAreCutToTheirTypeAndHandedOverOnce) {
  const std::string text(70, 'c');
  const struct {
    int type;
    std::size_t kept;
  } cases[] = {{5, 59}, {6, 70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_TRUE(
        AddSessionRequest(sub_.id, sub_.mac, c.type, 0, nullptr, text.c_str()).Value().IsRow());
    const std::vector<SessionRequestRec> listed = RequestsOf(sub_.id);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].expirySet, 0) << "a text has no lifetime";
    PendingSession pending;
    ASSERT_TRUE(GetSessionRequest(sub_.id, pending));
    EXPECT_EQ(pending.type, c.type);
    EXPECT_EQ(std::string(pending.text), text.substr(0, c.kept));
    EXPECT_FALSE(GetSessionRequest(sub_.id, pending)) << "delivered once";
    // Deleting by request id leaves the list empty before the next case.
    ASSERT_TRUE(DeleteSessionRequest(nullptr, 0, 0, listed[0].requestId));
  }
  // A multi-byte character at the cut is left out whole.
  const std::string umlauts = std::string(58, 'u') + "\xC3\xA4\xC3\xA4";
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 5, 0, nullptr, umlauts.c_str()).Value().IsRow());
  PendingSession pending;
  ASSERT_TRUE(GetSessionRequest(sub_.id, pending));
  // 58 'u' bytes plus two 2-byte characters make 62 bytes; a 59-byte cut would fall inside the
  // first character, so both are left out and 58 bytes remain.
  EXPECT_EQ(std::string(pending.text), std::string(58, 'u'));
}

TEST_F(SessionRequestsTest, ValueRequestsCarryTheirByte) {
  for (int type : {1, 3, 4, 7}) {
    SCOPED_TRACE(type);
    // Each type carries its own byte, for example type 3 carries 0x43; the earlier rows were
    // already handed over, so each Get returns the newest one.
    ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, type, static_cast<std::uint8_t>(0x40 + type),
                                  nullptr, nullptr).Value().IsRow());
    PendingSession pending;
    ASSERT_TRUE(GetSessionRequest(sub_.id, pending));
    EXPECT_EQ(pending.type, type);
    EXPECT_EQ(pending.value, 0x40 + type);
  }
  EXPECT_EQ(AddSessionRequest(DbId::None(), sub_.mac, 1, 0, nullptr, nullptr).status(),
            DbStatus::kRefused)
      << "no subscriber";
}

TEST_F(SessionRequestsTest, SessionDataExpiresAfterItsLifetime) {
  // Local now, whole seconds, so the stored expiry can be compared exactly.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
  platform::ManualClock clock(now);
  std::uint8_t data[SessionRequestRec::kDataSize];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  // The first 4 bytes of the data are the lifetime, and bytes 4..7 are the session number.
  sessiontest::PutLE32(data, 0);
  sessiontest::PutLE32(data + 4, 0xA1);
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 2, 0, data, nullptr, clock).Value().IsRow());
  sessiontest::PutLE32(data, 600);
  sessiontest::PutLE32(data + 4, 0xA2);
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 2, 0, data, nullptr, clock).Value().IsRow());

  const std::vector<SessionRequestRec> listed = RequestsOf(sub_.id);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].expirySet, 0) << "lifetime 0: no expiry";
  EXPECT_EQ(listed[0].expiryTime.year, 0);
  EXPECT_EQ(listed[1].expirySet, 1);
  // The expiry is stored as local broken-down time: the creation time plus 600 s.
  const platform::LocalTime due = platform::ToLocalTime(now + std::chrono::seconds(600));
  EXPECT_EQ(listed[1].expiryTime.year, due.year);
  EXPECT_EQ(listed[1].expiryTime.month, due.month);
  EXPECT_EQ(listed[1].expiryTime.day, due.day);
  EXPECT_EQ(listed[1].expiryTime.hour, due.hour);
  EXPECT_EQ(listed[1].expiryTime.minute, due.minute);
  EXPECT_EQ(listed[1].expiryTime.second, due.second);

  // Made as if 601 s ago, it is over: neither handed out nor listed.
  platform::ManualClock past(now - std::chrono::seconds(601));
  // A lifetime of 600 s created 601 s ago ran out 1 s before now.
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 2, 0, data, nullptr, past).Value().IsRow());
  EXPECT_TRUE(CheckForExpiredSessions());
  // The expired row is not listed, so the two earlier rows remain.
  EXPECT_EQ(RequestsOf(sub_.id).size(), 2u);

  PendingSession pending;
  ASSERT_TRUE(GetSessionRequest(sub_.id, pending));
  EXPECT_EQ(pending.type, 2);
  EXPECT_EQ(0, std::memcmp(pending.data + 8, data + 8, sizeof data - 8));
  // The oldest row is handed out first: 0xA1, whose lifetime is 0 and which never expires.
  EXPECT_EQ(pending.data[4], 0xA1);
}

TEST_F(SessionRequestsTest, DeleteByMacTypeAndSessionNumber) {
  std::uint8_t data[SessionRequestRec::kDataSize] = {};
  sessiontest::PutLE32(data + 4, 7);
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 2, 0, data, nullptr).Value().IsRow());
  sessiontest::PutLE32(data + 4, 8);
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 2, 0, data, nullptr).Value().IsRow());
  // No request id is given here, so the row is picked by MAC, type 2 and session number 7.
  ASSERT_TRUE(DeleteSessionRequest(sub_.mac, 2, 7, DbId::None()));
  const std::vector<SessionRequestRec> listed = RequestsOf(sub_.id);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].data[4], 8);
}

TEST(SessionRequestsOffline, InvalidDatabaseAsksNothing) {
  testsupport::TempHome home;
  QueryMaker::setDBValid(false);
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 1, 2, 3};
  PendingSession pending;
  pending.type = 9;
  EXPECT_EQ(AddSessionRequest(DbId(5), mac, 1, 1, nullptr, nullptr).status(), DbStatus::kNotValid);
  EXPECT_FALSE(GetSessionRequest(DbId(5), pending));
  // A failed Get leaves `pending` as it was.
  EXPECT_EQ(pending.type, 9);
  EXPECT_FALSE(DeleteSessionRequest(mac, 2, 1, DbId::None()));
  EXPECT_FALSE(CheckForExpiredSessions());
  {
    std::lock_guard<std::mutex> lock(SessionRequestListLock);
    // Three stale entries that a failed load must clear.
    SessionRequestList.resize(3);
  }
  EXPECT_FALSE(LoadSessionRequests());
  std::lock_guard<std::mutex> lock(SessionRequestListLock);
  EXPECT_TRUE(SessionRequestList.empty());
  PData::DeleteQueryMaker();
}

}  // namespace
