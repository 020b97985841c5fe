/*
 * Tests the status-link frame header of 18 characters. It is a nine-character tag, ":LEN=", a
 * three-character right-aligned length and a comma. `FormatFrameHeader` yields it only for lengths
 * 1 to 999. `ParseFrameHeader` returns the length, or 0 for anything malformed, negative or not
 * yet complete.
 */
#include "CommonSVCMonComm/StatusLinkFrame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusLinkFrame, HeaderIsAlwaysEighteenCharacters) {
  EXPECT_EQ(FormatFrameHeader(kRequestTag, 74), "CFGZarnPC:LEN= 74,");
  EXPECT_EQ(FormatFrameHeader(kReplyTag, 5), "SVCZarnPC:LEN=  5,");
  EXPECT_EQ(FormatFrameHeader(kReplyTag, 999), "SVCZarnPC:LEN=999,");
  // Lengths out of range give an empty string, not a shorter header.
  EXPECT_EQ(FormatFrameHeader(kRequestTag, 0), "");
  EXPECT_EQ(FormatFrameHeader(kRequestTag, 1000), "");
}

TEST(StatusLinkFrame, ParsesHeaders) {
  struct Case {
    std::string received;
    const char* tag;
    int length;
  };
  // A null tag accepts any nine characters before the ":". Bytes after the comma are ignored.
  const Case cases[] = {
      {"CFGZarnPC:LEN= 74,", kRequestTag, 74},
      {"CFGZarnPC:LEN=999,", kRequestTag, 999},
      {"CFGZarnPC:LEN=  7,payload", kRequestTag, 7},
      {"CFGZarnPC:LEN=  0,", kRequestTag, 0},
      {"CFGZarnPC:LEN=-12,", kRequestTag, 0},
      {"CFGZarnPC LEN= 74,", kRequestTag, 0},   // no ":"
      {"XCFGZarnPC:LEN=74,", kRequestTag, 0},   // a tenth character before the ":"
      {"SVCZarnPC:LEN= 74,", kRequestTag, 0},   // the other direction's tag
      {"cfgzarnpc:LEN= 74,", kRequestTag, 0},   // case matters
      {"CFGZarnPC:LEN= 7", kRequestTag, 0},     // truncated: the digits have not all arrived
      {"CFGZarnPC:LE", kRequestTag, 0},
      {"", kRequestTag, 0},
      {"SVCZarnPC:LEN=120,", kReplyTag, 120},
      {"ANYTHING9:LEN= 12,", nullptr, 12},      // framing without a tag
      {"0123456789ABCDEF:LEN=12", nullptr, 0},  // digits past the header
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseFrameHeader(c.received, c.tag), c.length) << c.received;
  }
}

}  // namespace
