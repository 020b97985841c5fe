/*
 * Checks that KeySeal turns a subscriber key into a sealed block of kSealedSize bytes and opens
 * only blocks it made itself. Opening fails for a different seal instance or for any single
 * flipped bit. Sealing the same key twice gives two different blocks.
 */
#include "data/KeySeal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// A test key whose byte i is seed + 7*i cut to 8 bits, so different seeds give different keys.
struct Key {
  std::uint8_t bytes[SubscriberKeys::kKeySize];
  explicit Key(int seed) {
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
};

TEST(KeySealTest, OpensOnlyWhatThisSealMadeAsItStands) {
  const KeySeal seal, other;
  ASSERT_TRUE(seal.Ready());
  const Key key(3);
  std::uint8_t sealed[KeySeal::kSealedSize];
  ASSERT_TRUE(seal.Seal(key.bytes, sealed));
  // Searches the sealed block for the 32 key bytes starting at offset 64. Finding them would mean
  // the key shows through unchanged.
  EXPECT_EQ(std::search(sealed, sealed + sizeof sealed, key.bytes + 64, key.bytes + 96),
            sealed + sizeof sealed)
      << "no run of the key data in the clear";

  std::uint8_t opened[SubscriberKeys::kKeySize];
  ASSERT_TRUE(seal.Open(sealed, opened));
  EXPECT_EQ(0, std::memcmp(opened, key.bytes, sizeof opened));

  EXPECT_FALSE(other.Open(sealed, opened)) << "another seal's key";
  EXPECT_EQ(opened[0], 0) << "wiped on a failure";
  // Flips one bit in the first, a middle and the last byte; each change must make Open fail.
  for (std::size_t at : {std::size_t{0}, std::size_t{100}, KeySeal::kSealedSize - 1}) {
    SCOPED_TRACE(at);
    std::uint8_t changed[KeySeal::kSealedSize];
    std::memcpy(changed, sealed, sizeof changed);
    changed[at] ^= 1;
    EXPECT_FALSE(seal.Open(changed, opened));
  }
}

TEST(KeySealTest, SealingTheSameKeyTwiceGivesTwoDifferentCopies) {
  const KeySeal seal;
  const Key key(9);
  std::uint8_t first[KeySeal::kSealedSize], second[KeySeal::kSealedSize];
  ASSERT_TRUE(seal.Seal(key.bytes, first));
  ASSERT_TRUE(seal.Seal(key.bytes, second));
  EXPECT_NE(0, std::memcmp(first, second, sizeof first)) << "a nonce is never used twice";
}

}  // namespace
