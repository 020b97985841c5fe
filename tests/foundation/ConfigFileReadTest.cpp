/*
 * Pins how ConfigFile reads an ini file written into a temporary home. It covers integer parsing
 * in decimal and 0x hex, the flag and 16-bit readers, the status that tells a present key (0) from
 * an absent one (1), cutting to the buffer size, and the syntax of sections, comments, case and
 * quotes. Store rewrites the whole file before each case, and each read sees the new content.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "tests/support/TempHome.h"

namespace {

// An ini file in a temporary program folder, with the location set to it.
class ConfigFileReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ConfigFile::SetIniFile(kIniNameReceiver)); }
  void Store(const std::string& body) {
    // The file always begins with one [NETWORKCFG] header, followed by the given lines.
    testsupport::WriteFile(ConfigFile::GetIniPath(), "[NETWORKCFG]\r\n" + body);
  }

  testsupport::TempHome home_;
  ConfigFile config_;
};

TEST_F(ConfigFileReadTest, IntegerReadTable) {
  struct Case {
    const char* stored;
    std::int32_t expected;
  };
  // Decimal may carry a sign, but hex needs 0x or 0X, then only hex digits and no sign. Trailing
  // junk or any value outside int32 gives the default -7, so "0xFFFFFFFF" fails though it fits 32
  // unsigned bits. Surrounding spaces are trimmed.
  const Case cases[] = {
      {"0x1F", 31},         {"0X1f", 31},        {"abc", -7},         {"", -7},
      {"42", 42},           {"-42", -42},        {"+5", 5},           {"12abc", -7},
      {"0x", -7},           {"0x1G", -7},        {"-0x1F", -7},       {"0x-1", -7},
      {"2147483647", 2147483647},                {"2147483648", -7},  {"-2147483648", INT32_MIN},
      {"0x7FFFFFFF", 2147483647},                {"0xFFFFFFFF", -7},  {" 17 ", 17},
  };
  for (const Case& c : cases) {
    Store(std::string("VALUE_=") + c.stored + "\r\n");
    EXPECT_EQ(config_.ReadInteger("VALUE_", -7), c.expected) << '"' << c.stored << '"';
  }
}

TEST_F(ConfigFileReadTest, FlagAndShortReadTable) {
  struct Case {
    const char* stored;
    bool def;
    bool expectedFlag;
    std::uint16_t shortDefault;
    std::uint16_t expectedShort;
  };
  // ReadBool accepts only 0 or 1 and returns the default for anything else, even "2". ReadShort
  // accepts 0..65535, so "-1", "65536" and "70000" give the default.
  const Case cases[] = {
      {"2", true, true, 9, 2},          {"2", false, false, 9, 2},
      {"0", true, false, 9, 0},         {"1", false, true, 9, 1},
      {"-1", true, true, 9, 9},         {"70000", false, false, 9, 9},
      {"65535", false, false, 9, 65535}, {"65536", true, true, 9, 9},
      {"x", true, true, 1971, 1971},
  };
  for (const Case& c : cases) {
    Store(std::string("VALUE_=") + c.stored + "\n");
    EXPECT_EQ(config_.ReadBool("VALUE_", c.def), c.expectedFlag) << c.stored;
    EXPECT_EQ(config_.ReadShort("VALUE_", c.shortDefault), c.expectedShort) << c.stored;
  }
}

TEST_F(ConfigFileReadTest, PresentButEmptyGivesDefaultWithStatusPresent) {
  // Both keys are present, one empty and one only blanks.
  Store("RECEIVER_NUMBER_=\r\nOVLCSAUTO_=  \r\n");
  char buffer[kSizeReceiverNumber];
  int status = -1;
  // ReadString returns the default "00" yet reports status 0, because the key exists.
  EXPECT_TRUE(config_.ReadString(kKeyReceiverNumber, buffer, sizeof buffer,
                                 kDefaultReceiverNumber, &status));
  EXPECT_STREQ(buffer, "00");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(config_.ReadInteger(kKeyOvlCsAuto, kDefaultOvlCsAuto), 1);
  EXPECT_TRUE(config_.ReadBool(kKeyOvlCsAuto, true));
  // Blank text is no number, so ReadShort falls back to 7.
  EXPECT_EQ(config_.ReadShort(kKeyOvlCsAuto, 7), 7);
}

TEST_F(ConfigFileReadTest, MissingKeySectionOrFileGivesStatusAbsent) {
  const std::string missingSection = "[OTHER]\nPCSLISTEN_IP_=1.2.3.4\n";
  // The first round stores a file whose only section is [OTHER].
  for (const std::string* content : {&missingSection, static_cast<const std::string*>(nullptr)}) {
    if (content != nullptr) {
      testsupport::WriteFile(ConfigFile::GetIniPath(), *content);
    }
    char buffer[kSizePcsListenIp];
    int status = -1;
    config_.ReadString(kKeyPcsListenIp, buffer, sizeof buffer, kDefaultPcsListenIp, &status);
    EXPECT_STREQ(buffer, "0.0.0.0");
    // The key in [OTHER] is ignored: default and status 1.
    EXPECT_EQ(status, 1);
  }
  // A null default reads as empty; a null status is allowed.
  Store("OTHER_=1\n");
  char buffer[8] = "junk";
  // A null default gives an empty string and a null status is accepted; the call still returns
  // true.
  EXPECT_TRUE(config_.ReadString("MISSING_", buffer, sizeof buffer, nullptr, nullptr));
  EXPECT_STREQ(buffer, "");
}

TEST_F(ConfigFileReadTest, LongValueIsCutToBufferSize) {
  char buffer[3];
  int status = -1;
  // Nothing is stored in this test, so the absent key yields the default "000", cut to two bytes
  // plus the terminator.
  config_.ReadString(kKeyReceiverNumber, buffer, sizeof buffer, "000", &status);
  EXPECT_STREQ(buffer, "00");
  EXPECT_EQ(status, 1);
  // A cut never splits a UTF-8 character: "a" + e-acute in 3 bytes keeps "a".
  Store("NAME_=a\xC3\xA9z\n");
  config_.ReadString("NAME_", buffer, sizeof buffer, "", &status);
  EXPECT_STREQ(buffer, "a");
  // Status stays 0 for a present key even when its value is cut.
  EXPECT_EQ(status, 0);
}

TEST_F(ConfigFileReadTest, NamesIgnoreCaseAndValuesAreTrimmedAndUnquoted) {
  // Section names match ignoring case and the blanks inside the brackets, and key names ignore
  // case. Blanks around '=' and the value are trimmed, matching quotes are removed and ';' lines
  // are comments. A repeated key, and a second [NETWORKCFG] section, are not read.
  testsupport::WriteFile(ConfigFile::GetIniPath(),
                         "; settings\r\n"
                         "[Other]\r\nPCSLISTEN_IP_=9.9.9.9\r\n"
                         "[ networkcfg ]\r\n"
                         "  ; PCSLISTEN_IP_=8.8.8.8\r\n"
                         "  pcslisten_ip_ = \"10.0.0.1\"  \r\n"
                         "REDIROVER_='host.example; x'\r\n"
                         "QUOTE_=\"unbalanced'\r\n"
                         "PCSLISTEN_IP_=10.0.0.2\r\n"
                         "[NETWORKCFG]\r\nWEBPORT_=8443\r\n");
  char buffer[kSizeRedirOver];
  config_.ReadString(kKeyPcsListenIp, buffer, sizeof buffer, "", nullptr);
  EXPECT_STREQ(buffer, "10.0.0.1");  // the first key of the first section counts
  config_.ReadString(kKeyRedirOver, buffer, sizeof buffer, "", nullptr);
  EXPECT_STREQ(buffer, "host.example; x");  // ';' inside a value is no comment
  config_.ReadString("QUOTE_", buffer, sizeof buffer, "", nullptr);
  // Mismatched quotes are kept as they stand.
  EXPECT_STREQ(buffer, "\"unbalanced'");
  // 8443 sits in the repeated section that is not read, so the default 443 comes back.
  EXPECT_EQ(config_.ReadInteger(kKeyWebPort, kDefaultWebPort), 443);
}

}  // namespace
