/*
 * Table tests of AccountCodec. They cover ten-digit account texts built from stored city, CS and
 * account strings, splitting such a text back into parts, and padding search text into
 * four-character parts. A marked city such as 8012 keeps only its last two characters in the text,
 * while an unmarked one turns the whole text into a plain account.
 */
#include <gtest/gtest.h>

#include "console/Sheets/AccountCodec.h"

namespace {

TEST(AccountCodecTest, TenDigitTextOfStoredAccounts) {
  struct Case {
    std::string city, cs, account, text;
  } cases[] = {
      {"8012", "3456", "7890", "1234567890"},
      {"80AB", "00CD", "0001", "AB00CD0001"},
      {"0012", "3456", "7890", "0000007890"},  // unmarked: a plain account
      {"", "3456", "1234", "0000001234"},
      {"FFFF", "FFFF", "1234", "FFFFFF1234"},
  };
  // For example, "8012", "3456", "7890" gives "12" + "3456" + "7890", which is "1234567890". With
  // the unmarked "0012", only the account shows, padded with zeros.
  for (const Case& c : cases) EXPECT_EQ(AccountCodec::TenDigitText(c.city, c.cs, c.account), c.text) << c.city;
}

TEST(AccountCodecTest, SplitTenDigitMarksTheCityAndRefusesOtherTexts) {
  AccountCodec::TenDigitParts parts;
  ASSERT_TRUE(AccountCodec::SplitTenDigit("1234567890", parts));
  // Splitting puts the 0x8000 mark back on the two-character city, so "12" becomes 0x8012.
  EXPECT_EQ(parts.city, 0x8012);
  EXPECT_EQ(parts.cs, 0x3456);
  EXPECT_EQ(parts.account, "7890");
  // The codec and the display agree both ways.
  EXPECT_EQ(AccountCodec::TenDigitText(parts.city, parts.cs, parts.account), "1234567890");
  // Nine digits, eleven digits, a non-hex character and empty text are all refused. A refusal
  // leaves the parts as they were.
  for (const char* bad : {"123456789", "12345678901", "12345678G0", ""}) {
    AccountCodec::TenDigitParts untouched;
    untouched.account = "keep";
    EXPECT_FALSE(AccountCodec::SplitTenDigit(bad, untouched)) << bad;
    EXPECT_EQ(untouched.account, "keep");
  }
}

// The text is padded with zeros on the left to twelve characters and cut into three fours. For
// example, "12345" becomes "000000012345", giving "0000", "0001" and "2345".
TEST(AccountCodecTest, SearchPartsPadOnTheLeft) {
  struct Case {
    const char* text;
    const char *city, *cs, *account;
  } cases[] = {
      {"12345", "0000", "0001", "2345"},
      {"1234567890", "0012", "3456", "7890"},
      {"", "0000", "0000", "0000"},
  };
  for (const Case& c : cases) {
    const AccountCodec::SearchTexts t = AccountCodec::SearchParts(c.text);
    EXPECT_EQ(t.city, c.city) << c.text;
    EXPECT_EQ(t.cs, c.cs) << c.text;
    EXPECT_EQ(t.account, c.account) << c.text;
  }
}

}  // namespace
