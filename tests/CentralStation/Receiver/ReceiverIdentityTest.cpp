#include "CentralStation/Receiver/ReceiverIdentity.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "tests/support/TempHome.h"

namespace {

TEST(ReceiverIdentityTest, ReadsTheNetworkServiceIdentityWithItsFallbacks) {
  const struct {
    const char* ini;
    ReceiverIdentity expected;
  } cases[] = {
      {"", {0xFFFF, 0xFFFF, 0xFFFF, 0, 0}},
      {"OVLPACCOUNT_=4660\r\nOVLPCITY_=0012\r\nOVLPCS_=0345\r\nRECEIVER_NUMBER_=07\r\n"
       "GROUP_NUMBER_=123\r\n",
       {4660, 0x12, 0x345, 7, 123}},
      {"OVLPACCOUNT_=70000\r\nOVLPCITY_=zz\r\nOVLPCS_=12\r\nRECEIVER_NUMBER_=x1\r\n"
       "GROUP_NUMBER_=-12\r\n",
       {0xFFFF, 0xFFFF, 0xFFFF, 0, 0}},
      {"OVLPACCOUNT_=-1\r\nRECEIVER_NUMBER_=999\r\nGROUP_NUMBER_=98765\r\n",
       {0xFFFF, 0xFFFF, 0xFFFF, 99, 987}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    testsupport::TempHome home;
    ConfigFile::SetIniFile("ZarnPC.ini");
    testsupport::WriteFile(home.Home() + "ZarnPC.ini", std::string("[NETWORKCFG]\r\n") + c.ini);
    const ReceiverIdentity id = ReadReceiverIdentity(ConfigFile());
    EXPECT_EQ(id.account, c.expected.account);
    EXPECT_EQ(id.city, c.expected.city);
    EXPECT_EQ(id.csid, c.expected.csid);
    EXPECT_EQ(id.receiverNumber, c.expected.receiverNumber);
    EXPECT_EQ(id.groupNumber, c.expected.groupNumber);
  }
}

}  // namespace
