/*
 * Each filter changes a UTF-16 key in place, either keeping it (upper-casing hex letters) or
 * zeroing it; Backspace passes every filter.
 */
#include "foundation/KeyFilters.h"

#include <gtest/gtest.h>

TEST(KeyFiltersTest, EachFilterKeepsItsSet) {
  struct Case {
    char16_t key, digit, hex, account;
  };
  // Digit keeps only 0-9, and hex also keeps a-f/A-F as upper case. The account filter keeps
  // digits and B-F but zeroes 'a' and 'A'; space, 'g' and non-ASCII letters are zeroed everywhere.
  const Case cases[] = {
      {u'5', u'5', u'5', u'5'},
      {u'a', 0, u'A', 0},
      {u'A', 0, u'A', 0},
      {u'b', 0, u'B', u'B'},
      {u'f', 0, u'F', u'F'},
      {u'g', 0, 0, 0},
      {kBackspaceKey, kBackspaceKey, kBackspaceKey, kBackspaceKey},
      {u' ', 0, 0, 0},
      {u'\u00e9', 0, 0, 0},
  };
  for (const Case& c : cases) {
    char16_t digit = c.key, hex = c.key, account = c.key;
    FilterDigitKey(digit);
    FilterHexKey(hex);
    FilterAccountKey(account);
    EXPECT_EQ(digit, c.digit) << static_cast<int>(c.key);
    EXPECT_EQ(hex, c.hex) << static_cast<int>(c.key);
    EXPECT_EQ(account, c.account) << static_cast<int>(c.key);
  }
}
