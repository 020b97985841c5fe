#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"

namespace commdbtest {
namespace {

// Pending session requests answer the next ping or supervision message,
// each once; the reply carries the subscriber's own identifiers.
TEST_F(CommunicatorDbTest, PendingSessionRequestsAnswerPingAndSupervisionOnce) {
  Communicator c;
  Known(c);
  Listen(0);
  std::uint16_t status = 0;
  const DbId id = PData::FindSubscriberByMAC(c.macText, status).Value();
  ASSERT_TRUE(id.IsRow());
  const auto cipher = c.OwnCipher(kCryptBlowfish);

  std::uint8_t data[SessionRequestRec::kDataSize];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  data[0] = data[1] = data[2] = data[3] = 0;  // no lifetime
  ASSERT_TRUE(AddSessionRequest(id, c.mac, 2, 0, data, nullptr).Value().IsRow());
  testcomm::Reply r = Send(c, {}, cipher.get(), true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.replyKind, kReplySessionData);
  EXPECT_EQ(testcomm::GetLe16(r.message, 12), kKindSessionData);
  EXPECT_EQ(r.body, Bytes(data + 4, data + sizeof data)) << "the 80 session-data bytes";

  // A force-test request answers a supervision message in its place. The
  // registration counted as heard; that is moved an hour back, so that a
  // check-in would show.
  ASSERT_EQ(dbtest::RunSql(login_, "SELECT test_backdate_last_heard('" + std::string(c.macText) +
                                       "', 3600)"),
            "");
  SubscriberRec before;
  ASSERT_TRUE(PData::GetSubscriberRecByMAC(c.mac, before));
  ASSERT_TRUE(AddSessionRequest(id, c.mac, 4, 0x5A, nullptr, nullptr).Value().IsRow());
  r = Send(c, WithIds(testcomm::Body(0x0003, 12, 0), c.account), cipher.get());
  ASSERT_TRUE(r.ok);
  ASSERT_GE(r.body.size(), 13u);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8008);
  EXPECT_EQ(testcomm::GetBe16(r.body, 2), kCity);
  EXPECT_EQ(testcomm::GetBe16(r.body, 4), kCsid);
  EXPECT_EQ(testcomm::GetBe16(r.body, 6), c.account);
  EXPECT_EQ(r.body[12], 0x5A);
  SubscriberRec heard;
  ASSERT_TRUE(PData::GetSubscriberRecByMAC(c.mac, heard));
  EXPECT_EQ(std::make_tuple(heard.lastTime.year, heard.lastTime.month, heard.lastTime.day,
                            heard.lastTime.hour, heard.lastTime.minute, heard.lastTime.second),
            std::make_tuple(before.lastTime.year, before.lastTime.month, before.lastTime.day,
                            before.lastTime.hour, before.lastTime.minute, before.lastTime.second))
      << "a supervision answered by a request is no check-in";

  // Both were handed out once: the next ping has nothing pending.
  r = Send(c, {}, cipher.get(), true);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.body.empty());
  EXPECT_NE(r.replyKind, kReplySessionData);
}

}  // namespace
}  // namespace commdbtest
