/*
 * Checks how the receiver's network-service identity is read from the ini file, and which city and
 * CSID pairs it accepts. Each identity case writes a fresh ini under its own temporary home and
 * reads it back. The acceptance cases set the EnterpriseMode global and a VPN flag per case, then
 * restore the global at the end.
 */
#include "CentralStation/Receiver/ReceiverIdentity.h"

#include <string>

#include <gtest/gtest.h>

#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/ConfigFile.h"
#include "tests/support/TempHome.h"

namespace {

TEST(ReceiverIdentityTest, ReadsTheNetworkServiceIdentityWithItsFallbacks) {
  const struct {
    const char* ini;
    // An unset or unreadable account, city or CSID falls back to 0xFFFF, and the two numbers fall
    // back to 0. City and CSID are read as hex, so "0345" gives 0x345. Receiver and group numbers
    // keep only their first three and four digits, so 9999 gives 999 and 98765 gives 9876.
    ReceiverIdentity expected;
  } cases[] = {
      {"", {0xFFFF, 0xFFFF, 0xFFFF, 0, 0}},
      {"OVLPACCOUNT_=4660\r\nOVLPCITY_=0012\r\nOVLPCS_=0345\r\nRECEIVER_NUMBER_=07\r\n"
       "GROUP_NUMBER_=123\r\n",
       {4660, 0x12, 0x345, 7, 123}},
      {"OVLPACCOUNT_=70000\r\nOVLPCITY_=zz\r\nOVLPCS_=12\r\nRECEIVER_NUMBER_=x1\r\n"
       "GROUP_NUMBER_=-12\r\n",
       {0xFFFF, 0xFFFF, 0xFFFF, 0, 0}},
      {"OVLPACCOUNT_=-1\r\nRECEIVER_NUMBER_=9999\r\nGROUP_NUMBER_=98765\r\n",
       {0xFFFF, 0xFFFF, 0xFFFF, 999, 9876}},
      // Written with all their digits, the numbers read back whole.
      {"RECEIVER_NUMBER_=120\r\nGROUP_NUMBER_=2457\r\n", {0xFFFF, 0xFFFF, 0xFFFF, 120, 2457}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    testsupport::TempHome home;
    // The ini name is set before ConfigFile() is built, so the read below finds this case's file.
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

TEST(ReceiverIdentityTest, AcceptsItsOwnCityAndCSIDOrTheirRange) {
  const struct {
    const char* name;
    int enterpriseMode;
    bool vpn;
    std::uint16_t primaryCsid;
    std::uint16_t city;
    std::uint16_t csid;
    // With the VPN flag, accepted CSIDs run 100 ids up from the primary one. The range is cut at
    // 127 when it starts at or below 127, and at 255 above that: from 29 it ends at 127, not 128.
    // The city must still match.
    bool accepted;
  } cases[] = {
      {"own city and id", 0, false, 0x34, 0x12, 0x34, true},
      {"other id", 0, false, 0x34, 0x12, 0x35, false},
      {"other city", 0, false, 0x34, 0x13, 0x34, false},
      {"enterprise mode 2 takes any", 2, false, 0x34, 0x13, 0x99, true},
      {"range from 20: first", 0, true, 20, 0x12, 20, true},
      {"range from 20: last", 0, true, 20, 0x12, 119, true},
      {"range from 20: past it", 0, true, 20, 0x12, 120, false},
      {"range from 20: below it", 0, true, 20, 0x12, 19, false},
      {"range from 29 ends at 127", 0, true, 29, 0x12, 127, true},
      {"range from 40 ends at 127", 0, true, 40, 0x12, 128, false},
      {"range above 127 from 130", 0, true, 130, 0x12, 229, true},
      {"range from 157 ends at 255", 0, true, 157, 0x12, 255, true},
      {"range from 200 ends at 255", 0, true, 200, 0x12, 256, false},
      {"range still needs the city", 0, true, 20, 0x13, 20, false},
      {"an id above 255 still takes itself", 0, true, 0x345, 0x12, 0x345, true},
  };
  // The function reads EnterpriseMode, so it is saved here and restored after the loop to leave
  // the global as it was.
  const int savedEnterprise = EnterpriseMode;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnterpriseMode = c.enterpriseMode;
    ReceiverIdentity id;
    id.city = 0x12;
    id.csid = c.primaryCsid;
    EXPECT_EQ(AcceptCityCSID(id, c.vpn, c.city, c.csid), c.accepted);
  }
  EnterpriseMode = savedEnterprise;
}

}  // namespace
