#include "foundation/Crc16.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A plain restatement of the algorithm, one data bit at a time: feedback is
// the register's top bit XOR the data bit.
std::uint16_t BitwiseCrc(const std::uint8_t* data, std::size_t length) {
  std::uint16_t reg = 0;
  for (std::size_t i = 0; i < length; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool feedback = ((reg >> 15) & 1) != ((data[i] >> bit) & 1);
      reg = static_cast<std::uint16_t>(reg << 1);
      if (feedback) reg ^= 0x8005;
    }
  }
  return reg;
}

}  // namespace

TEST(Crc16Test, PublishedCheckValueAndEmptyInput) {
  const char* digits = "123456789";
  EXPECT_EQ(CalcCRC16(reinterpret_cast<const std::uint8_t*>(digits), 9), 0xFEE8);
  EXPECT_EQ(CalcCRC16(nullptr, 0), 0);
}

TEST(Crc16Test, MatchesBitwiseReferenceOnRandomMessages) {
  std::mt19937 random(20261215);
  std::vector<std::uint8_t> data(1500);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  for (std::size_t length : {1u, 7u, 14u, 50u, 1499u, 1500u}) {
    EXPECT_EQ(CalcCRC16(data.data(), length), BitwiseCrc(data.data(), length)) << length;
  }
}
