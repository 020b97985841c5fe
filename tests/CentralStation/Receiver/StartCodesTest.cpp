/*
 * Checks StartCodeText, which maps a receiver start code to its message: listed codes give their
 * exact text, and codes next to or far from them give null.
 */
#include "CentralStation/Receiver/StartCodes.h"

#include <string>

#include <gtest/gtest.h>

TEST(StartCodesTest, TextsByCode) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {2001, "Error initializing winsock dll"},
      {2004, "Communicator port cannot be listened on"},
      {2006, "Computer set for DHCP.  Static IP required"},
      {2011, "Firewall error."},
      {2012, "Network or database error. Unable to connect to DB"},
      {2014, "Receiver Account already in use."},
      {2016, "Error Starting Configuration File."},
  };
  for (const auto& c : cases) {
    // Asserted first, so that a null result ends the case before it is turned into a std::string.
    ASSERT_NE(StartCodeText(c.code), nullptr) << c.code;
    EXPECT_EQ(std::string(StartCodeText(c.code)), c.text) << c.code;
  }
}

TEST(StartCodesTest, CodesWithoutText) {
  // 2015 and 2017 lie between codes that have text, so the texts do not cover a continuous range.
  for (int code : {0, 2000, 2015, 2017, 10091}) EXPECT_EQ(StartCodeText(code), nullptr) << code;
}
