/*
 * Checks the trim helpers. TrimWhiteSpace drops surrounding spaces, CR and LF but keeps a tab.
 * TrimRight and TrimRightW drop only trailing spaces.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/QueryMaker.h"

namespace {

TEST(TrimTest, TrimWhiteSpaceTable) {
  struct Case {
    std::string in, out;
  } cases[] = {{"  \r\n", ""}, {" a b \n", "a b"}, {"", ""}, {"x\t", "x\t"}};
  for (const Case& c : cases) {
    // Each case gets its own writable copy, so c.in stays whole for the failure message.
    std::string buffer = c.in;
    EXPECT_EQ(std::string(TrimWhiteSpace(buffer.data())), c.out) << c.in;
  }
}

TEST(TrimTest, TrimRightCutsOnlyBlanks) {
  std::string a = "ab \t  ";
  EXPECT_EQ(std::string(TrimRight(a.data())), "ab \t");
  std::u16string w = u"xy  ";
  EXPECT_EQ(std::u16string(TrimRightW(w.data())), u"xy");
}

}  // namespace
