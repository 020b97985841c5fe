/*
 * Tests byte-limited handling of UTF-8 text: cutting, copying into a C buffer, formatting with a
 * cap and replacing control bytes. Wherever a two-byte character would cross the limit, it is
 * dropped whole rather than split.
 */
#include "foundation/TextBounds.h"

#include <gtest/gtest.h>

TEST(TextBoundsTest, CutNeverSplitsACharacter) {
  const std::string text = "ab\xC3\xA9"  // "abé"
                           "c";
  EXPECT_EQ(CutUtf8(text, 10), text);
  EXPECT_EQ(CutUtf8(text, 4), "ab\xC3\xA9");
  // A limit of 3 falls inside the two-byte character at bytes 2 and 3, so only "ab" remains.
  EXPECT_EQ(CutUtf8(text, 3), "ab");
  EXPECT_EQ(CutUtf8(text, 0), "");
}

TEST(TextBoundsTest, CopyBoundedTerminatesWithinTheBuffer) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // The result is the count of bytes copied: a 4-byte buffer takes 3 of them and the terminator.
  EXPECT_EQ(CopyBounded(buffer, sizeof buffer, "abcdef"), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(CopyBounded(buffer, 1, "abc"), 0u);
  EXPECT_STREQ(buffer, "");
}

TEST(TextBoundsTest, ControlsBecomeQuestionMarks) {
  // CR, LF, tab and DEL each become one '?', while the two-byte character passes unchanged.
  EXPECT_EQ(ReplaceControls("a\r\nb\tc\x7f" "d\xC3\xA9"), "a??b?c?d\xC3\xA9");
}

// The format's text is cut to the limit, and a character across the limit
// is left out whole.
TEST(TextBoundsTest, FormatBoundedCutsAtTheLimitBetweenCharacters) {
  EXPECT_EQ(FormatBounded(16, "%s %d", "id", 42), "id 42");
  EXPECT_EQ(FormatBounded(4, "%s", "abcdef"), "abcd");
  // "ab" and the two-byte character need 4 bytes, so at a limit of 3 the character is left out.
  EXPECT_EQ(FormatBounded(3, "ab%s", "\xC3\xA9"), "ab");
  EXPECT_EQ(FormatBounded(4, "ab%s", "\xC3\xA9"), "ab\xC3\xA9");
  EXPECT_EQ(FormatBounded(0, "%s", "abc"), "");
  EXPECT_EQ(FormatBounded(8, "%s", ""), "");
}
