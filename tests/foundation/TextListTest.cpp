/*
 * Tests splitting a delimited text into a vector of strings and joining such a vector into a
 * bounded C buffer, with each entry followed by the delimiter. Joining and then splitting must
 * give back the original list.
 */
#include "foundation/TextList.h"

#include <gtest/gtest.h>

using Pieces = std::vector<std::string>;

TEST(TextListTest, SplitStopsAtTheFirstEmptyPiece) {
  struct Case {
    const char* text;
    Pieces pieces;
  };
  // The first empty piece ends the split, so "c" in "a;b;;c" is lost, a leading delimiter yields
  // nothing, and a trailing one adds no piece.
  const Case cases[] = {
      {"a;b;;c", {"a", "b"}},
      {"url1;url2;", {"url1", "url2"}},
      {"single", {"single"}},
      {";a", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Pieces list;
    SplitTextToList(c.text, list, ";");
    EXPECT_EQ(list, c.pieces) << c.text;
  }
}

TEST(TextListTest, SplitAppendsAndCutsLongPieces) {
  Pieces list = {"kept"};
  const std::string longPiece(1500, 'x');
  // Pieces are appended after the existing entry, and the 1500-byte piece is cut to 1023 bytes.
  SplitTextToList(longPiece + ";y", list, ";");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "kept");
  EXPECT_EQ(list[1], std::string(1023, 'x'));
  EXPECT_EQ(list[2], "y");
}

TEST(TextListTest, JoinStopsAtTheFirstEntryThatDoesNotFit) {
  char out[8];
  // "ab;" and "cd;" fit (6 bytes and the terminator); "ef;" does not.
  EXPECT_EQ(JoinListText(out, sizeof out, {"ab", "cd", "ef"}, ";"), 6u);
  EXPECT_STREQ(out, "ab;cd;");

  char big[600];
  const std::string longEntry(300, 'u');
  // An entry is cut to 255 bytes before its delimiter: 255 + 1 for the first entry and 2 for "v;"
  // give 258.
  EXPECT_EQ(JoinListText(big, sizeof big, {longEntry, "v"}, ";"), 256u + 2u);
  EXPECT_EQ(std::string(big), std::string(255, 'u') + ";v;");

  char none[1] = {'x'};
  // A one-byte buffer holds only the terminator, so nothing is joined and the count is 0.
  EXPECT_EQ(JoinListText(none, sizeof none, {"a"}, ";"), 0u);
  EXPECT_STREQ(none, "");
}

TEST(TextListTest, JoinThenSplitRoundTrips) {
  const Pieces urls = {"http://a/x", "http://b/y"};
  char out[1024];
  JoinListText(out, sizeof out, urls, ";");
  Pieces back;
  SplitTextToList(out, back, ";");
  EXPECT_EQ(back, urls);
}
