/*
 * Tests how a six-byte MAC is packed into a 64-bit value and the shared atomic TracedMAC that
 * holds it, including a two-thread check that loads never see a torn value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "CentralStation/Receiver/EngineSettings.h"

namespace {

TEST(TracedMacTest, PackedMacRoundTripsInByteOrder) {
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0x00, 0x0A, 0xBC};
  // The first MAC byte lands in the highest of the six used bytes, so the packed hex reads like
  // the MAC from left to right.
  EXPECT_EQ(PackMAC(mac), 0x02A4E7000ABCull);
  std::uint8_t back[6] = {};
  UnpackMAC(PackMAC(mac), back);
  EXPECT_EQ(std::memcmp(back, mac, 6), 0);
}

// A reader on another thread only ever sees one of the MACs written whole.
TEST(TracedMacTest, ReaderNeverSeesAMixedMac) {
  // Each MAC has all six bytes equal, so any mix of bytes from a and b differs from both packed
  // values.
  const std::uint8_t a[6] = {1, 1, 1, 1, 1, 1}, b[6] = {2, 2, 2, 2, 2, 2};
  const std::uint64_t pa = PackMAC(a), pb = PackMAC(b);
  TracedMAC.store(pa);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::uint64_t v = TracedMAC.load();
      if (v != pa && v != pb) mixed.fetch_add(1);
    }
  });
  // The writes alternate between the two values while the reader counts any load that is neither
  // of them.
  for (int i = 0; i < 10000; ++i) TracedMAC.store(i % 2 ? pa : pb);
  stop.store(true);
  reader.join();
  EXPECT_EQ(mixed.load(), 0);
  // Puts the global back to 0 so that later tests do not see this test's value.
  TracedMAC.store(0);
}

}  // namespace
