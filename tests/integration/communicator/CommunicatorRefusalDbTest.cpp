/*
 * Each test starts a real listener on loopback, sends requests from test communicators and checks
 * both the refusal and that the receiver still serves afterwards. The first test refuses foreign
 * city and CSID through the acceptCityCSID hook, and the second checks a table of malformed
 * requests against the outcome each should give. The third makes readiness follow the alarm queue
 * level, so connections are closed while the queue is full and backlogged. Each test ends by
 * showing that a normal alarm is still acknowledged and queued.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/integration/communicator/CommunicatorDbTest.h"

// What the receiver refuses and how it goes on serving: messages of a
// foreign city and CSID, malformed requests, and connections while the
// alarm queue level is raised.
namespace commdbtest {
namespace {

// Messages of a city and CSID that are not this receiver's: a registration
// gets result 3 and is not stored, an alarm an empty reply and nothing
// queued, a supervision message no reply at all.
TEST_F(CommunicatorDbTest, ForeignCityAndCSIDAreRefused) {
  PCSDispatcherHooks hooks;
  // Only the fixture's kCity and kCsid pass; any other pair, such as the one `foreign` writes, is
  // refused.
  hooks.acceptCityCSID = [](std::uint16_t city, std::uint16_t csid) {
    return city == kCity && csid == kCsid;
  };
  Listen(0, hooks);
  // Overwrites the city (bytes 2-3) and CSID (bytes 4-5) that WithIds set, leaving the account at
  // byte 6 intact.
  auto foreign = [](Bytes body) {
    testcomm::Be16(body, 2, 0x0013);
    testcomm::Be16(body, 4, 0x0099);
    return body;
  };
  Communicator newcomer, known;
  Known(known);
  const auto defaultBf = DefaultCipher(kCryptBlowfish);
  // The newcomer is not registered yet, so it registers under the default Blowfish cipher rather
  // than its own key.
  testcomm::Reply r = Send(newcomer, foreign(RegistrationBody(newcomer, newcomer.account)),
                           defaultBf.get());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.body.size(), 54u);
  EXPECT_EQ(r.body[13], 3) << "registration refused";
  std::uint16_t status = 0;
  // Not found proves the refused registration left no row behind.
  EXPECT_EQ(PData::FindSubscriberByMAC(newcomer.macText, status).status(), DbStatus::kNotFound);

  const auto cipher = known.OwnCipher(kCryptBlowfish);
  r = Send(known, foreign(AlarmBody(0x0001, known.account)), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.body.empty()) << "no acknowledgement";
  EXPECT_EQ(queue_.Count(), 0u);

  // A bare 12-byte header of type 3 is the supervision message.
  r = Send(known, foreign(WithIds(testcomm::Body(0x0003, 12, 0), known.account)), cipher.get());
  EXPECT_FALSE(r.ok) << "no reply";

  // The receiver's own city and CSID still pass.
  r = Send(known, AlarmBody(0x0001, known.account), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body.size(), 16u);
}

TEST_F(CommunicatorDbTest, MalformedRequestsFromAKnownCommunicatorLeaveItServed) {
  Communicator c;
  Known(c);
  Listen(0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  auto request = [&](const Bytes& body) {
    return testcomm::Request(body, cipher.get(), false, c.mac);
  };
  auto cut = [](Bytes body, std::size_t size) {
    body.resize(size);
    return body;
  };
  // kNoReply means nothing was read back, kEcho means the raw bytes equal the request, kEmpty
  // means a parsed reply of kind 2 with no body, and kAnswer means a 14-byte reply of type 0x8003.
  enum Outcome { kNoReply, kEcho, kEmpty, kAnswer };
  struct Case {
    const char* name;
    Bytes request;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"alarm cut to 40 bytes", request(cut(AlarmBody(0x0001, c.account), 40)), kEmpty},
      {"alarm claiming 100 data bytes in 12",
       request(WithIds(testcomm::Body(0x0001, 12, 100), c.account)), kEmpty},
      {"registration cut to 291", request(cut(RegistrationBody(c, c.account), 291)), kEmpty},
      {"late check-in claiming 100 data bytes in 12",
       request(WithIds(testcomm::Body(0x0002, 12, 100), c.account)), kEmpty},
      {"typed message of one byte", request(Bytes{0}), kEmpty},
      {"unknown type", request(WithIds(testcomm::Body(0x0777, 12, 0), c.account)), kEmpty},
      {"supervision with a bare header",
       request(WithIds(testcomm::Body(0x0003, 12, 0), c.account)), kAnswer},
  };
  Bytes lyingPad = request(AlarmBody(0x0001, c.account));
  // The word at offset 10 holds the enciphered length (request size minus 14) in its low 13 bits
  // and a pad count in bits 13-15. Here the pad count is set to 7.
  testcomm::Le16(lyingPad, 10, static_cast<std::uint16_t>((lyingPad.size() - 14) | (7 << 13)));
  cases.push_back({"Blowfish pad count that lies", lyingPad, kEcho});
  Bytes corrupt = request(AlarmBody(0x0001, c.account));
  // Flips one byte inside the enciphered part, so the body no longer deciphers to what was sent.
  corrupt[60] ^= 0x5A;
  cases.push_back({"enciphered body altered", corrupt, kEcho});
  Bytes ragged = request(AlarmBody(0x0001, c.account));
  // One extra byte leaves the enciphered part short of whole blocks. The header word is rewritten
  // so its length matches the new size, with a pad count of 1.
  ragged.push_back(0);
  testcomm::Le16(ragged, 10, static_cast<std::uint16_t>((ragged.size() - 14) | (1 << 13)));
  cases.push_back({"enciphered part not whole blocks", ragged, kNoReply});

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes raw = testcomm::Exchange(port_, k.request);
    // Parsed with the communicator's own cipher, which the kEmpty and kAnswer checks need; the raw
    // bytes serve kNoReply and kEcho.
    testcomm::Reply r = testcomm::Parse(raw, cipher.get());
    switch (k.outcome) {
      case kNoReply: EXPECT_TRUE(raw.empty()); break;
      case kEcho: EXPECT_EQ(raw, k.request); break;
      case kEmpty:
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.replyKind, 2);
        EXPECT_TRUE(r.body.empty());
        break;
      case kAnswer:
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.body.size(), 14u);
        EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8003);
        break;
    }
  }
  EXPECT_EQ(queue_.Count(), 0u) << "nothing malformed was queued";
  char account[5];
  // The account as four uppercase hex digits, e.g. 0x00AB gives "00AB"; five chars leave room for
  // the terminator.
  std::snprintf(account, sizeof account, "%04X", c.account);
  std::uint16_t status = 0;
  EXPECT_TRUE(PData::FindSubscriberByAccount(account, kCity, kCsid, status, 0).Ok())
      << "the cut registration changed nothing";

  testcomm::Reply r = Send(c, AlarmBody(0x0001, c.account), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
  EXPECT_EQ(r.body[15], 2);
  EXPECT_EQ(queue_.Count(), 1u);
}

TEST_F(CommunicatorDbTest, ConnectionsAreRefusedWhileTheQueueLevelIsRaised) {
  Communicator c;
  Known(c);
  // The readiness the dispatcher gives the listener includes the queue
  // level: not ready while it is above 0.
  PCSDispatcherHooks hooks;
  hooks.csReady = [this] { return queue_.GetAlarmQueueLevel() == kQueueLevelNormal; };
  Listen(0, hooks);
  // Filling the queue to capacity and setting the backlog count together give
  // kQueueLevelSendBacklog, which the assert checks.
  for (std::size_t i = 0; i < kAlarmQueueCapacity; ++i) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = kFlagsCommunicatorAlarm;
    ASSERT_EQ(queue_.AddShared(std::move(rec)), kAlarmQueued);
  }
  queue_.SetUnsentCount(kAlarmQueueBacklog);
  ASSERT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSendBacklog);

  const auto cipher = c.OwnCipher(kCryptBlowfish);
  const Bytes alarm = testcomm::Request(AlarmBody(0x0001, c.account), cipher.get(), false, c.mac);
  EXPECT_TRUE(testcomm::Exchange(port_, alarm).empty()) << "closed without a reply";
  // The unchanged count shows the refused connection queued nothing.
  EXPECT_EQ(queue_.Count(), kAlarmQueueCapacity);

  // The sending and the save found nothing waiting: the level is back to 0.
  queue_.SetUnsentCount(0);
  // Both the unsent and the unsaved counts are cleared before the level reads normal again.
  queue_.SetUnsavedCount(0);
  testcomm::Reply r = testcomm::Parse(testcomm::Exchange(port_, alarm), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
  EXPECT_EQ(queue_.Count(), kAlarmQueueCapacity + 1);
}

}  // namespace
}  // namespace commdbtest
