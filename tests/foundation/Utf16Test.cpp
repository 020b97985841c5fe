/*
 * Checks that ToUtf8 and ToUtf16 convert in both directions, that malformed input of either kind
 * becomes U+FFFD instead of failing, and that CutUtf16 never leaves half a surrogate pair.
 */
#include "foundation/Utf16.h"

#include <gtest/gtest.h>

TEST(Utf16Test, RoundTripsEveryPlane) {
  const std::u16string wide = u"A\u00e9\u20ac\U0001F600z";
  const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(ToUtf8(wide), utf8);
  EXPECT_EQ(ToUtf16(utf8), wide);
}

TEST(Utf16Test, MalformedInputBecomesReplacementCharacter) {
  EXPECT_EQ(ToUtf16("a\xC3"), u"a\uFFFD");          // cut sequence
  EXPECT_EQ(ToUtf16("\xC0\x80" "b"), u"\uFFFDb");  // overlong NUL
  EXPECT_EQ(ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // an encoded surrogate
  EXPECT_EQ(ToUtf16("\x80z"), u"\uFFFDz");         // a stray continuation byte
  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  EXPECT_EQ(ToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(Utf16Test, CutNeverSplitsASurrogatePair) {
  const std::u16string text = u"ab\U0001F600";
  EXPECT_EQ(CutUtf16(text, 4), text);
  // The text is four code units because the last character is a surrogate pair, so a cut at 3
  // would end on its high half and drops back to 2.
  EXPECT_EQ(CutUtf16(text, 3), u"ab");
  EXPECT_EQ(CutUtf16(text, 2), u"ab");
  EXPECT_EQ(Utf16Length(nullptr), 0u);
  EXPECT_EQ(Utf16Length(u"abc"), 3u);
}
