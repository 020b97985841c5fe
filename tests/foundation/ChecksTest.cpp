/*
 * Table tests for the Checks helpers: IPv4 text validation and splitting, port and range bounds,
 * AbsValue, and the any-address match. The tables pin edge cases such as the all-ones address, the
 * accepted localhost and loopback names, the length limit and the INT_MIN result of AbsValue.
 */
#include "foundation/Checks.h"

#include <climits>

#include <gtest/gtest.h>

TEST(ChecksTest, IsValidIPAddressTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1.2.3.4", true},
      {"192.168.100.200", true},
      {"0.0.0.0", true},
      {"255.255.255.255", false},  // the classic parser's error value
      {"1.2.3", false},            // two dots
      {"1.2.3.4.5", false},        // four dots
      {"192.168.100.2000", false}, // 16 characters
      {"1.2.3.a", false},          // a letter
      {"1.2.3.256", false},
      {"1..2.3", false},
      {" 1.2.3.4", false},
      {"localhost", true},
      {"localhost.example", true},  // any text beginning "localhost"
      {"loopback", true},
      {"Localhost", false},
      {"", false},
  };
  // The text is streamed on failure, so a failing row names itself.
  for (const Case& c : cases) EXPECT_EQ(IsValidIPAddress(c.text), c.valid) << c.text;
  // A null pointer is rejected, not dereferenced.
  EXPECT_FALSE(IsValidIPAddress(nullptr));
}

TEST(ChecksTest, PortsRangesAndAbsoluteValues) {
  EXPECT_FALSE(IsValidPort(0));
  EXPECT_TRUE(IsValidPort(1));
  EXPECT_TRUE(IsValidPort(65535));
  EXPECT_FALSE(IsValidPort(65536));
  EXPECT_FALSE(IsValidPort(-1));
  // RangeOrDefault keeps values within the inclusive bounds 200..21600. Just outside either end
  // (199, 21601) it gives the default 360.
  EXPECT_EQ(RangeOrDefault(200, 200, 21600, 360), 200);
  EXPECT_EQ(RangeOrDefault(21600, 200, 21600, 360), 21600);
  EXPECT_EQ(RangeOrDefault(199, 200, 21600, 360), 360);
  EXPECT_EQ(RangeOrDefault(21601, 200, 21600, 360), 360);
  EXPECT_EQ(AbsValue(-5), 5);
  EXPECT_EQ(AbsValue(5), 5);
  // INT_MIN comes back unchanged, as its negation lies outside int's range.
  EXPECT_EQ(AbsValue(INT_MIN), INT_MIN);
}

TEST(ChecksTest, AnyAddressIsTrimmedExactMatch) {
  EXPECT_TRUE(IsAnyAddress("0.0.0.0"));
  EXPECT_TRUE(IsAnyAddress("  0.0.0.0 \r\n"));
  EXPECT_FALSE(IsAnyAddress("0.0.0.00"));
  EXPECT_FALSE(IsAnyAddress("127.0.0.1"));
  EXPECT_FALSE(IsAnyAddress(""));
}

TEST(ChecksTest, SplitIPAddressTable) {
  struct Case {
    const char* text;
    bool split;
    const char* parts[4];
  };
  const Case cases[] = {
      {"1.2.3.4", true, {"1", "2", "3", "4"}},
      {"192.168.1.20", true, {"192", "168", "1", "20"}},
      {"10.0.0.1.5", true, {"10", "0", "0", "1.5"}},  // the rest after the third dot
      {"1.2.3", false, {"", "", "", ""}},
      {"1234567", false, {"", "", "", ""}},
      {"1.2.3.", false, {"", "", "", ""}},  // only six characters
  };
  for (const Case& c : cases) {
    // The parts start as "x" so each failed row shows that all four are emptied, not left as they
    // were.
    std::string p1 = "x", p2 = "x", p3 = "x", p4 = "x";
    EXPECT_EQ(SplitIPAddress(c.text, p1, p2, p3, p4), c.split) << c.text;
    EXPECT_EQ(p1, c.parts[0]) << c.text;
    EXPECT_EQ(p2, c.parts[1]) << c.text;
    EXPECT_EQ(p3, c.parts[2]) << c.text;
    EXPECT_EQ(p4, c.parts[3]) << c.text;
  }
}
