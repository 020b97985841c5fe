/*
 * Covers how ConfigFile and ConfigMgmt choose the ini location: the role table, path and name
 * limits, constructor fallback, behaviour with no location, and registration of the single global
 * ConfigMgmt. The location is static and shared by every object, so each test sets it inside its
 * own TempHome.
 */
#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "tests/support/TempHome.h"

namespace {

// Only role 1 selects the supervisor name. Roles 0, 2 and -1 all give the receiver name.
TEST(ConfigLocationTest, IniNameForRoleTable) {
  EXPECT_STREQ(IniNameForRole(0), "ZarnPC.ini");
  EXPECT_STREQ(IniNameForRole(1), "ZarnPCSUPV.ini");
  EXPECT_STREQ(IniNameForRole(2), "ZarnPC.ini");
  EXPECT_STREQ(IniNameForRole(-1), "ZarnPC.ini");
}

TEST(ConfigLocationTest, PathAndNameLimits) {
  testsupport::TempHome home;
  const std::size_t folder = home.Home().size();
  // The full path may have 1023 characters, not 1024.
  const std::string fits(1023 - folder, 'n');
  // The folder plus 1023 - folder names gives exactly 1023 characters, which is accepted.
  EXPECT_TRUE(ConfigFile::SetIniFile(fits.c_str()));
  EXPECT_EQ(ConfigFile::GetIniPath(), home.Home() + fits);
  const std::string tooLong(1024 - folder, 'n');
  EXPECT_FALSE(ConfigFile::SetIniFile(tooLong.c_str()));
  // A refused name clears the location rather than keeping the previous path.
  EXPECT_EQ(ConfigFile::GetIniPath(), "");

  // The bare name is kept up to 98 characters.
  struct Case {
    std::size_t length;
    bool kept;
  };
  // ConfigMgmt sets the path in both cases, but GetIniName keeps a name of up to 98 characters
  // only. At 99 it returns empty text.
  for (const Case c : {Case{98, true}, Case{99, false}}) {
    const std::string name(c.length, 'm');
    ConfigMgmt mgmt(name.c_str());
    EXPECT_EQ(ConfigFile::GetIniPath(), home.Home() + name);
    EXPECT_EQ(std::string(mgmt.GetIniName()), c.kept ? name : "") << c.length;
  }
}

TEST(ConfigLocationTest, ConstructorFallsBackToReceiverName) {
  testsupport::TempHome home;
  const std::string tooLong(1100, 'n');
  // A null name and a name too long for the path both replace "other.ini" with the receiver name.
  for (const char* name : {static_cast<const char*>(nullptr), tooLong.c_str()}) {
    ConfigFile::SetIniFile("other.ini");
    ConfigFile config(name);
    EXPECT_EQ(ConfigFile::GetIniPath(), home.Home() + "ZarnPC.ini");
  }
  // The default constructor keeps the location, and every object shares it.
  ConfigFile supervisor(kIniNameSupervisor);
  // The default constructor leaves the supervisor location in place, so the write through later
  // lands in the supervisor's file.
  ConfigFile later;
  EXPECT_EQ(ConfigFile::GetIniPath(), home.Home() + "ZarnPCSUPV.ini");
  EXPECT_TRUE(later.WriteInteger(kKeyMonitorPort, 2001));
  EXPECT_EQ(testsupport::ReadFile(home.Home() + "ZarnPCSUPV.ini"),
            "[NETWORKCFG]\nMONITOR_PORT=2001\n");
}

TEST(ConfigLocationTest, NoLocationReadsDefaultsAndWritesNothing) {
  testsupport::TempHome home;
  // A null name leaves no location: reads return the given default, writes return false, and
  // DeleteKey returns with nothing to change.
  ConfigFile::SetIniFile(nullptr);
  ConfigFile config;
  EXPECT_EQ(config.ReadInteger(kKeyLocaleId, kDefaultLocaleId), 1033);
  EXPECT_FALSE(config.WriteInteger(kKeyLocaleId, 1031));
  config.DeleteKey(kKeyLocaleId);
}

TEST(ConfigLocationTest, ConfigMgmtRegistersOnlyTheFirst) {
  testsupport::TempHome home;
  // Needs no ConfigMgmt alive from earlier tests, because only the first instance registers
  // itself.
  ASSERT_EQ(gpConfigMgmt, nullptr);
  {
    ConfigMgmt first(kIniNameReceiver);
    EXPECT_EQ(gpConfigMgmt, &first);
    {
      ConfigMgmt second(kIniNameReceiver);
      // A second instance neither replaces the pointer nor clears it when destroyed.
      EXPECT_EQ(gpConfigMgmt, &first);
    }
    EXPECT_EQ(gpConfigMgmt, &first);
    EXPECT_STREQ(first.GetIniName(), "ZarnPC.ini");
    // No database layer yet: both report failure and leave the file alone.
    EXPECT_TRUE(first.WriteInteger(kKeyWebPort, 1));
    EXPECT_FALSE(first.SaveConfigToDB(1.0));
    EXPECT_FALSE(first.LoadConfigFromDB(1.0));
    // The failed database calls leave the value written to the ini file just before.
    EXPECT_EQ(first.ReadInteger(kKeyWebPort, 0), 1);
  }
  // Destroying the registered instance resets the global pointer to null.
  EXPECT_EQ(gpConfigMgmt, nullptr);
}

}  // namespace
