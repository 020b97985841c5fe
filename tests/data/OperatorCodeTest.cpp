#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/OperatorCode.h"
#include "foundation/HexText.h"

namespace {

// A code as sp_GetOpCode reads it: the 48 bytes (zero beyond), and a stored
// length of `length`.
StoredOperatorCode Stored(const unsigned char (&bytes)[kOperatorCodeSize], std::size_t length) {
  StoredOperatorCode code;
  std::memcpy(code.bytes, bytes, std::min(length, sizeof bytes));
  code.length = length;
  return code;
}

// A code made elsewhere (PBKDF2-HMAC-SHA256, 600000 rounds, of the UTF-16LE
// bytes of the password under salt 00 01 .. 0f) pins the stored format: its
// layout, the text encoding, the hash and the number of rounds.
TEST(OperatorCodeTest, AKnownCodeMatchesOnlyItsPassword) {
  unsigned char bytes[kOperatorCodeSize];
  for (unsigned char i = 0; i < kOperatorCodeSaltSize; ++i) bytes[i] = i;
  ASSERT_EQ(HexTextToBytes("500be8df4da51259447ec3a1bc0716af07b9748d5258a748136ef3806ecd8062",
                           bytes + kOperatorCodeSaltSize, 32),
            32);
  const std::u16string password = u"Kestrel-\u00e9t\u00e9";
  EXPECT_TRUE(OperatorCodeMatches(password, Stored(bytes, sizeof bytes)));

  struct Case {
    std::u16string entered;
    std::size_t length;
  } refused[] = {
      {u"kestrel-\u00e9t\u00e9", kOperatorCodeSize},  // case-sensitive
      {u"Kestrel-ete", kOperatorCodeSize},            // no folding of accents
      {u"Kestrel-\u00e9t\u00e9 ", kOperatorCodeSize},
      {password, kOperatorCodeSize - 1},  // a code of any other length never matches
      {password, kOperatorCodeSize + 1},
      {u"", kOperatorCodeSize},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(OperatorCodeMatches(c.entered, Stored(bytes, c.length)))
        << c.entered.size() << " units, code of " << c.length;
  }
}

TEST(OperatorCodeTest, NewCodesAreSaltedAndCheckPasswordsUpTo24Units) {
  const std::u16string longest(kOperatorPasswordSize, u'\u20ac');
  unsigned char first[kOperatorCodeSize], second[kOperatorCodeSize];
  ASSERT_TRUE(MakeOperatorCode(longest, first));
  ASSERT_TRUE(MakeOperatorCode(longest, second));
  EXPECT_NE(std::memcmp(first, second, kOperatorCodeSize), 0) << "equal passwords, equal codes";
  EXPECT_TRUE(OperatorCodeMatches(longest, Stored(first, sizeof first)));
  EXPECT_TRUE(OperatorCodeMatches(longest, Stored(second, sizeof second)));
  EXPECT_FALSE(OperatorCodeMatches(longest.substr(1), Stored(first, sizeof first)));

  for (const std::u16string& bad : {std::u16string(), longest + u"x"}) {
    unsigned char code[kOperatorCodeSize];
    std::memset(code, 0xA5, sizeof code);
    EXPECT_FALSE(MakeOperatorCode(bad, code)) << bad.size();
    EXPECT_EQ(code[0] | code[kOperatorCodeSize - 1], 0) << "a refused code is zeroed";
  }
  EXPECT_FALSE(OperatorCodeMatches(longest + u"x", Stored(first, sizeof first)));
}

TEST(OperatorCodeTest, DefaultCheckNeedsTheBuiltInNameAndThePlainDefault) {
  struct Case {
    std::u16string name;
    std::string stored;
    std::string defaultPassword;
    bool isDefault;
  } cases[] = {
      {u"Orvalink", "Drovesta", "Drovesta", true},
      {u"Orvalink", std::string("Drovesta   \0\0\0", 14), "Drovesta", true},
      {u"Orvalink", std::string("Drovesta\0rest", 13), "Drovesta", true},
      {u"orvalink", "Drovesta", "Drovesta", false},  // the name exactly
      {u"Orvalink ", "Drovesta", "Drovesta", false},
      {u"Orvalink", "Drovest", "Drovesta", false},
      {u"Orvalink", "Drovestas", "Drovesta", false},
      {u"Orvalink", " Drovesta", "Drovesta", false},
      {u"Orvalink", "", "", false},                  // no default set: nothing is the default
      {u"Orvalink", "Drovesta", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainDefault(c.name, reinterpret_cast<const unsigned char*>(c.stored.data()),
                             c.stored.size(), c.defaultPassword),
              c.isDefault)
        << c.stored;
  }

  struct Entered {
    std::u16string text;
    bool passes;
  } entered[] = {
      {u"Drovesta", true},
      {u"drovesta", false},
      {u"Dr\u00f6vesta", false},  // a best-fit 8-bit conversion would fold it onto the default
      {u"Drovesta\u0100", false},
      {u"Drovest", false},
      {u"", false},
  };
  for (const Entered& e : entered) {
    EXPECT_EQ(DefaultPasswordMatches(e.text, "Drovesta"), e.passes) << e.text.size();
  }
  EXPECT_FALSE(DefaultPasswordMatches(u"", ""));
}

}  // namespace
