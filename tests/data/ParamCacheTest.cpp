/*
 * Tests a small cache of subscriber look-ups that runs on a clock the fixture controls: the
 * cache's clock returns start_ plus elapsed_, so a test moves time by setting elapsed_. Read takes
 * a BeginRead token before it offers a result for a MAC, and Found looks the MAC up again and
 * checks that the key byte matches the subscriber. The tests cover the five-second life of an
 * entry, counted from when its read began. They also cover Clear dropping both entries and reads
 * begun before it, failed or keyless reads not being kept, and a full cache making room only from
 * expired entries.
 */
#include "data/ParamCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

namespace {

using std::chrono::milliseconds;

class ParamCacheTest : public ::testing::Test {
 protected:
  // Capacity of three entries and a five-second life; the lambda reads start_ and elapsed_ on each
  // call, so setting elapsed_ moves the cache's time.
  ParamCache cache_{3, std::chrono::seconds(5), [this] { return start_ + elapsed_; }};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  milliseconds elapsed_{0};

  // Subscribers differ only in the last byte, so n must fit in one byte.
  static void MacOf(int n, std::uint8_t mac[6]) {
    const std::uint8_t bytes[6] = {0x02, 0xA4, 0xE7, 0x00, 0x00, static_cast<std::uint8_t>(n)};
    std::memcpy(mac, bytes, 6);
  }
  // A look-up of subscriber n read now: status n, key byte n.
  void Read(int n, int status = 1) {
    std::uint8_t mac[6];
    MacOf(n, mac);
    const ParamCache::ReadStart start = cache_.BeginRead();
    SubscriberRec rec;
    rec.subscriberId = n;
    SubscriberKeys keys;
    keys.keyData[0] = static_cast<std::uint8_t>(n);
    // The start token comes from before the record is built, so the entry's age counts from the
    // start of the read, not from the Offer.
    cache_.Offer(mac, start, status, rec, &keys, true);
  }
  // The cached subscriber id of n, or -1 when the cache has none.
  double Found(int n) {
    std::uint8_t mac[6];
    MacOf(n, mac);
    int status = -1;
    SubscriberRec rec;
    SubscriberKeys keys;
    bool keysValid = false;
    // On a hit, the key byte is checked against n as well, so a hit with another subscriber's keys
    // fails the test.
    if (!cache_.Find(mac, status, rec, &keys, keysValid)) return -1;
    EXPECT_TRUE(keysValid);
    EXPECT_EQ(keys.keyData[0], n);
    return rec.subscriberId;
  }
};

TEST_F(ParamCacheTest, AReadIsUsedUntilFiveSecondsAfterItBegan) {
  Read(7);
  struct Row {
    int elapsedMs;
    bool found;
  };
  // The 4000 ms row comes after the 5000 ms row: once an entry has been found too old it is
  // removed, so moving time back does not bring it back, and Size is then 0.
  for (const Row row : {Row{0, true}, Row{4999, true}, Row{5000, false}, Row{4000, false}}) {
    SCOPED_TRACE(row.elapsedMs);
    elapsed_ = milliseconds(row.elapsedMs);
    EXPECT_EQ(Found(7) == 7, row.found) << "once too old, the entry is gone for good";
  }
  EXPECT_EQ(cache_.Size(), 0u);
}

TEST_F(ParamCacheTest, ClearDropsEntriesAndAReadBegunBeforeIt) {
  Read(1);
  std::uint8_t mac[6];
  MacOf(2, mac);
  const ParamCache::ReadStart before = cache_.BeginRead();
  cache_.Clear();
  SubscriberRec rec;
  SubscriberKeys keys;
  // The read was begun before Clear, so its Offer must not be kept, even with a good status and
  // keys.
  cache_.Offer(mac, before, 1, rec, &keys, true);
  EXPECT_EQ(Found(1), -1);
  EXPECT_EQ(Found(2), -1) << "that read may hold what the change replaced";
  Read(2);
  EXPECT_EQ(Found(2), 2);
}

TEST_F(ParamCacheTest, FailedReadsAndReadsWithoutKeysAreNotKept) {
  Read(1, -1);
  EXPECT_EQ(Found(1), -1);
  std::uint8_t mac[6];
  MacOf(2, mac);
  SubscriberRec rec;
  // Passing no keys and a false keys flag is a read without keys, which the cache refuses.
  cache_.Offer(mac, cache_.BeginRead(), 1, rec, nullptr, false);
  EXPECT_EQ(Found(2), -1);
}

TEST_F(ParamCacheTest, AFullCacheMakesRoomOnlyFromEntriesTooOldToUse) {
  Read(1);
  Read(2);
  elapsed_ = milliseconds(3000);
  Read(3);
  Read(4);
  // At 3000 ms entries 1, 2 and 3 are 3 s, 3 s and 0 s old, so none has expired and there is no
  // room for 4.
  EXPECT_EQ(Found(4), -1) << "three young entries fill it";
  Read(2);  // read again at 3 s: its entry is renewed, not added
  elapsed_ = milliseconds(5500);
  // At 5500 ms entry 1 is 5.5 s old and expired, while 2 (renewed at 3 s) and 3 (read at 3 s) are
  // both 2.5 s old, so only entry 1 can give up its place.
  Read(4);
  EXPECT_EQ(Found(4), 4) << "entry 1, read at 0 s, gave its place";
  EXPECT_EQ(Found(1), -1);
  EXPECT_EQ(Found(2), 2);
  EXPECT_EQ(Found(3), 3);
}

}  // namespace
