#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "data/QueryMaker.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"

namespace commdbtest {
namespace {

// With the engine's parameter cache, a communicator's look-ups are answered
// from memory: a change this receiver makes (a registration with new key
// data, a status) is seen by the very next message, a change made elsewhere
// in the database within 5 s.
TEST_F(CommunicatorDbTest, ParameterCacheSeesOwnChangesAtOnceAndOthersWithinFiveSeconds) {
  std::atomic<std::int64_t> elapsedMs{0};
  const auto start = std::chrono::steady_clock::now();
  PData::CreateParamCache(
      [&] { return start + std::chrono::milliseconds(elapsedMs.load()); });
  struct FreeCache {
    ~FreeCache() { PData::FreeParamCacheList(); }
  } freeCache;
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
  auto status = [&] { return PData::GetAllSubscriberParams(c.mac, rec, &keys, keysValid); };
  ASSERT_EQ(status(), 1);
  // Another program of the installation (its own connection) makes the
  // subscriber substitutable.
  ASSERT_TRUE(PData::GetQueryMaker()->UpdateSubscriberStatusByMAC(c.macText, 3));
  elapsedMs.store(4900);
  EXPECT_EQ(status(), 1) << "still the read of less than 5 s ago";
  elapsedMs.store(5000);
  EXPECT_EQ(status(), 3);
  EXPECT_TRUE(keysValid);
  EXPECT_EQ(Bytes(keys.keyData, keys.keyData + 256), renewed.keyData);
  // This receiver enables it again: seen at once.
  ASSERT_TRUE(PData::UpdateSubscriberStatusByMAC(c.macText, 1));
  EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace commdbtest
