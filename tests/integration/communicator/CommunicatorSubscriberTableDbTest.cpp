#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "platform/SteadyClock.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"
#include "tests/support/WaitUntil.h"

namespace commdbtest {
namespace {

using namespace std::chrono_literals;

struct FreeTable {
  ~FreeTable() { PData::FreeSubscriberTable(); }
};

// The account status a look-up answered, -1 for a MAC it does not know, -2
// for any other failure.
int AccountStatus(const DbResult<int>& found) {
  if (found.Ok()) return found.Value();
  return found.status() == DbStatus::kNotFound ? -1 : -2;
}

// With the engine's subscriber table, a communicator's look-ups are answered
// from memory: a change this receiver makes (a registration with new key
// data, a status) is seen by the very next message, a change made elsewhere
// in the database within 5 s.
TEST_F(CommunicatorDbTest, SubscriberTableSeesOwnChangesAtOnceAndOthersWithinFiveSeconds) {
  platform::ManualSteadyClock clock;
  SubscriberSync::Timing timing;
  timing.period = 0ms;  // read only when this receiver changes a subscriber
  PData::CreateSubscriberTable(timing, clock);
  FreeTable freeTable;
  Communicator c;
  Known(c);
  Listen(0);
  auto acknowledged = [&](const Crypt* cipher) {
    const testcomm::Reply r = Send(c, AlarmBody(0x0001, c.account), cipher);
    return r.ok && r.body.size() == 16;
  };
  const auto oldKey = c.OwnCipher(kCryptBlowfish);
  ASSERT_TRUE(acknowledged(oldKey.get()));

  // Registered again with new key data: the next alarm is understood under
  // the new key only.
  Communicator renewed = c;
  for (std::uint8_t& b : renewed.keyData) b = static_cast<std::uint8_t>(b ^ 0x5A);
  ASSERT_EQ(Send(c, RegistrationBody(renewed, c.account), oldKey.get()).body.at(13), 0);
  const auto newKey = renewed.OwnCipher(kCryptBlowfish);
  EXPECT_FALSE(acknowledged(oldKey.get()));
  EXPECT_TRUE(acknowledged(newKey.get()));

  SubscriberRec rec;
  SubscriberKeys keys;
  bool keysValid = false;
  auto status = [&] {
    return AccountStatus(PData::GetAllSubscriberParams(c.mac, rec, &keys, keysValid));
  };
  ASSERT_EQ(status(), 1);
  // Another program of the installation (its own connection) makes the
  // subscriber substitutable.
  QueryMaker other;
  ASSERT_TRUE(other.Subscribers().UpdateSubscriberStatusByMAC(c.macText, 3));
  clock.Advance(4900ms);
  EXPECT_EQ(status(), 1) << "the table's read of less than 5 s ago";
  clock.Advance(100ms);
  EXPECT_EQ(status(), 3) << "the table too old to answer: the database does";
  EXPECT_TRUE(keysValid);
  EXPECT_EQ(Bytes(keys.keyData, keys.keyData + 256), renewed.keyData);
  // This receiver enables it again: seen at once, from the table again.
  ASSERT_TRUE(PData::UpdateSubscriberStatusByMAC(c.macText, 1));
  EXPECT_EQ(status(), 1);
}

// A new MAC that takes over a substitutable account through this receiver
// is known at once, and the MAC it replaced is unknown at once: its row now
// has the new MAC.
TEST_F(CommunicatorDbTest, SubscriberTableTakesASubstitutionAtOnce) {
  const platform::ManualSteadyClock clock;  // never moved: every read is fresh
  SubscriberSync::Timing timing;
  timing.period = 1h;  // its thread reads when this receiver changes a row
  PData::CreateSubscriberTable(timing, clock);
  FreeTable freeTable;
  Communicator holder, newcomer;
  Known(holder);
  ASSERT_TRUE(PData::UpdateSubscriberStatusByMAC(holder.macText, 3));
  // The table holds both changes now: the holder is the table's to answer.
  ASSERT_TRUE(PData::RefreshSubscriberTable());
  Listen(0);
  const auto defaultBf = DefaultCipher(kCryptBlowfish);
  ASSERT_EQ(Send(newcomer, RegistrationBody(newcomer, holder.account), defaultBf.get()).body.at(13), 0);
  SubscriberRec rec;
  SubscriberKeys keys;
  bool keysValid = false;
  EXPECT_EQ(AccountStatus(PData::GetAllSubscriberParams(holder.mac, rec, &keys, keysValid)), -1);
  EXPECT_EQ(AccountStatus(PData::GetAllSubscriberParams(newcomer.mac, rec, &keys, keysValid)), 1);
  const auto own = holder.OwnCipher(kCryptBlowfish);
  const testcomm::Reply r = Send(holder, AlarmBody(0x0001, holder.account), own.get());
  EXPECT_FALSE(r.ok && r.body.size() == 16) << "the replaced communicator's alarm is not acknowledged";
}

// What other programs change (the console's account sheet, the partner
// receiver, a clean-up) comes into the table with its next read; the
// table's clock stands still, so every answer here is the table's own.
TEST_F(CommunicatorDbTest, SubscriberTableTakesOtherProgramsChangesWithItsNextRead) {
  const platform::ManualSteadyClock clock;  // never moved: every read is fresh
  SubscriberSync::Timing timing;
  timing.period = 5ms;
  PData::CreateSubscriberTable(timing, clock);
  FreeTable freeTable;
  Communicator kept, renewed, disabled, deleted, added;
  for (Communicator* c : {&kept, &renewed, &disabled, &deleted}) Known(*c);
  Listen(0);
  QueryMaker other;
  auto statusOf = [](const Communicator& c) {
    SubscriberRec rec;
    SubscriberKeys keys;
    bool keysValid = false;
    return AccountStatus(PData::GetAllSubscriberParams(c.mac, rec, &keys, keysValid));
  };
  auto acknowledged = [&](const Communicator& c, const Bytes& keyData) {
    Communicator with = c;
    with.keyData = keyData;
    const auto cipher = with.OwnCipher(kCryptBlowfish);
    const testcomm::Reply r = Send(c, AlarmBody(0x0001, c.account), cipher.get());
    return r.ok && r.body.size() == 16;
  };
  ASSERT_TRUE(acknowledged(renewed, renewed.keyData));

  // The partner receiver registers a new communicator and another one again
  // with new key data; the console disables one; a clean-up deletes one.
  ASSERT_TRUE(
      other.Subscribers()
          .SaveSubscriber(added.macText, 0, RegistrationBody(added, added.account).data(),
                          DbId::None())
          .Ok());
  Communicator newKey = renewed;
  for (std::uint8_t& b : newKey.keyData) b = static_cast<std::uint8_t>(b ^ 0x33);
  std::uint16_t found = 0;
  const DbId renewedId = other.Subscribers().FindSubscriberByMACDB(renewed.macText, found).Value();
  ASSERT_TRUE(other.Subscribers()
                  .SaveSubscriber(renewed.macText, 1,
                                  RegistrationBody(newKey, renewed.account).data(), renewedId)
                  .Ok());
  ASSERT_TRUE(other.Subscribers().UpdateSubscriberByMAC(disabled.macText));
  ASSERT_EQ(dbtest::RunSql(login_, "SELECT test_delete_subscriber('" + std::string(deleted.macText) + "')"),
            "");

  EXPECT_TRUE(testsupport::WaitUntil([&] {
    return statusOf(added) == 1 && statusOf(disabled) == 0 && statusOf(deleted) == -1;
  }));
  EXPECT_EQ(statusOf(kept), 1);
  EXPECT_TRUE(acknowledged(added, added.keyData));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return acknowledged(renewed, newKey.keyData); }));
  EXPECT_FALSE(acknowledged(renewed, renewed.keyData)) << "the old key data is gone";
  EXPECT_FALSE(acknowledged(disabled, disabled.keyData));
  EXPECT_FALSE(acknowledged(deleted, deleted.keyData));
  EXPECT_TRUE(acknowledged(kept, kept.keyData));
}

}  // namespace
}  // namespace commdbtest
