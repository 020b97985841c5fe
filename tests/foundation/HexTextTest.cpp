/*
 * Tests the hex text helpers. MAC bytes convert to lower-case text; other bytes convert to
 * upper-case text bounded by the output buffer. Parsing in the other direction is checked for hex
 * text to bytes, a fixed six-byte MAC, and a two-byte word, including how each handles case, short
 * or odd input, non-hex digits and failure.
 */
#include "foundation/HexText.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(HexTextTest, MacToTextIsLowerCase) {
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0x00, 0x00, 0x01};
  char text[13];
  // Filling with 'x' makes a missing terminator show as a failed comparison.
  std::memset(text, 'x', sizeof text);
  MACToText(mac, text);
  EXPECT_STREQ(text, "02a4e7000001");
}

TEST(HexTextTest, BytesToHexTextIsUpperCaseAndBounded) {
  const std::uint8_t bytes[3] = {0x0A, 0xBC, 0xFF};
  char out[7];
  EXPECT_EQ(BytesToHexText(bytes, 3, out, sizeof out), 3u);
  EXPECT_STREQ(out, "0ABCFF");
  char small[6];  // room for two bytes only
  // Each byte takes two digits plus room for the NUL, so 6 bytes hold two bytes' worth. The return
  // value counts bytes written, not characters.
  EXPECT_EQ(BytesToHexText(bytes, 3, small, sizeof small), 2u);
  EXPECT_STREQ(small, "0ABC");
}

TEST(HexTextTest, HexTextToBytesTable) {
  struct Case {
    const char* text;
    int result;
    std::uint8_t first;
  };
  const Case cases[] = {
      {"01a2FF", 3, 0x01},  // mixed case
      {"ABC", 1, 0xAB},     // odd length: the last digit is ignored
      {"", 0, 0xEE},
      {"0G12", -1, 0xEE},   // not hex: refused, nothing written
  };
  for (const Case& c : cases) {
    std::uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Non-hex text returns -1 and leaves out[0] at 0xEE. Empty text returns 0 and also writes
    // nothing.
    EXPECT_EQ(HexTextToBytes(c.text, out, sizeof out), c.result) << c.text;
    EXPECT_EQ(out[0], c.first) << c.text;
  }
  std::uint8_t two[2];
  EXPECT_EQ(HexTextToBytes("010203", two, sizeof two), 2);  // bounded by the output
}

TEST(HexTextTest, MacTextToBytesRefusesShortAndNonHexText) {
  std::uint8_t mac[6] = {};
  // Only the first 12 characters are parsed, so trailing text is ignored.
  ASSERT_TRUE(MACTextToBytes("02a4E7000001extra", mac));
  const std::uint8_t expected[6] = {0x02, 0xA4, 0xE7, 0x00, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
  EXPECT_FALSE(MACTextToBytes("02a4e700000", mac));   // 11 characters
  EXPECT_FALSE(MACTextToBytes("02a4e70000z1", mac));
  // Neither failed call writes to mac.
  EXPECT_EQ(std::memcmp(mac, expected, 6), 0);        // untouched on failure
}

TEST(HexTextTest, HexTextToWordFirstPairIsHighByte) {
  std::int32_t value = -1;
  ASSERT_TRUE(HexTextToWord("01A2", value));
  EXPECT_EQ(value, 0x01A2);
  ASSERT_TRUE(HexTextToWord("ffff", value));
  EXPECT_EQ(value, 0xFFFF);
  EXPECT_FALSE(HexTextToWord("01A", value));
  EXPECT_FALSE(HexTextToWord("01-2", value));
  // Wrong length and non-hex text both fail without changing value.
  EXPECT_EQ(value, 0xFFFF);
}
