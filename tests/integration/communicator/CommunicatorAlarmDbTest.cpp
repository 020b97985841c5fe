#include <gtest/gtest.h>

#include <cstdio>

#include "tests/integration/communicator/CommunicatorDbTest.h"

// A known communicator's alarms: acknowledged and queued as received, or,
// delayed, stored in the shared table and acknowledged.
namespace commdbtest {
namespace {

TEST_F(CommunicatorDbTest, AlarmIsAcknowledgedFullAndQueuedAsReceived) {
  Communicator c;
  Known(c);
  Listen(0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  const Bytes body = AlarmBody(0x0001, c.account);
  testcomm::Reply r = Send(c, body, cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.replyKind, 3);
  const Bytes ack = {0x80, 0x01, 0x00, 0x71, 0x00, 0x72, static_cast<std::uint8_t>(c.account >> 8),
                     static_cast<std::uint8_t>(c.account), 0x00, 0x07, 0x00, 0x04,
                     0xBE, 0xEF, 0x00, 0x02};
  EXPECT_EQ(r.body, ack) << "FULL ACK with the token echoed";

  ASSERT_EQ(queue_.Count(), 1u);
  AlarmQueueLock lock(queue_);
  const AlarmRec& rec = *lock.Records().front();
  EXPECT_EQ(Bytes(rec.body, rec.body + 27), Bytes(body.begin(), body.begin() + 27));
  EXPECT_EQ(Bytes(rec.body + 27, rec.body + 35), (Bytes{12, 15, 26, 4, 5, 6, 0, 0xFE}))
      << "the reception time (UTC month, day, year-2000, hour, minute, second), 0, 0xFE";
  EXPECT_EQ(Bytes(rec.body + 35, rec.body + 41), Bytes(body.begin() + 35, body.end()));
  EXPECT_EQ(rec.flags, kFlagsCommunicatorAlarm);
  EXPECT_EQ(rec.messageType, kRecTypeAlarm);
  EXPECT_STREQ(rec.macText, c.macText);
  EXPECT_STREQ(rec.peerIP, "127.0.0.1");
  EXPECT_EQ(rec.socket, -1);
}

TEST_F(CommunicatorDbTest, DelayedAlarmIsStoredInTheSharedTableAndAcknowledged) {
  // Stored, acknowledged, never queued; sent again (its ACK was lost) it is
  // the duplicate: acknowledged again, and not stored twice.
  Communicator c;
  Known(c);
  Listen(0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  Bytes body = AlarmBody(0x0201, c.account);
  testcomm::Be16(body, 16, c.account);  // the panel's account, of this run
  for (int send = 0; send < 2; ++send) {
    SCOPED_TRACE(send);
    testcomm::Reply r = Send(c, body, cipher.get());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8201);
    EXPECT_EQ(queue_.Count(), 0u);
  }
  char account[5];
  std::snprintf(account, sizeof account, "%04X", c.account);
  SharedAlarmRec row;
  ASSERT_TRUE(PData::GetMatchingAlarm(kCity, kCsid, account, testcomm::GetBe16(body, 8), row));
  EXPECT_STREQ(row.macText, c.macText);
  EXPECT_EQ(row.flags, kFlagsDelayedAlarm);
  EXPECT_EQ(row.type, 0x201u);
  EXPECT_GT(row.storedLength, 0u) << "the message is kept with the row";
}

}  // namespace
}  // namespace commdbtest
