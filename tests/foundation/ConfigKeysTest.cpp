/*
 * Checks every key name, default constant and text buffer size exported by ConfigKeys. There is
 * one table per reader type: integer, flag, unsigned short and text. Each row pairs a constant
 * with its literal name and value. A loop compares the name as text and the value returned by the
 * matching ConfigFile reader, so a wrong spelling, default or size fails on the row that names it.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "tests/support/TempHome.h"

namespace {

// An empty ini file reads as the documented default of every key; the names
// and values on the right are the documented ones, written out again so a
// slip in the index shows.
class ConfigKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ConfigFile::SetIniFile(kIniNameReceiver));
    // Writing only the header makes the file and section exist, so every read takes the
    // missing-key path rather than the no-file path.
    testsupport::WriteFile(ConfigFile::GetIniPath(), "[NETWORKCFG]\n");
  }
  testsupport::TempHome home_;
  ConfigFile config_;
};

// Integer keys are read with ReadInteger, passing the key's own default constant.
TEST_F(ConfigKeysTest, IntegerKeysReadTheirDefaults) {
  struct Case {
    const char* key;
    std::int32_t def;
    const char* name;
    std::int32_t documented;
  };
  const Case cases[] = {
      {kKeyEnterpriseMode, kDefaultEnterpriseMode, "ENTERPRISE_MODE_", 0},
      {kKeyLogMacMode, kDefaultLogMacMode, "LOG_MAC_MODE_", 0},
      {kKeyDirectMode, kDefaultDirectMode, "DIRECT_MODE_", 0},
      {kKeyOvlCsAuto, kDefaultOvlCsAuto, "OVLCSAUTO_", 1},
      {kKeyAutoAckMode, kDefaultAutoAckMode, "AUTO_ACK_MODE_", 0},
      {kKeyQaTimeout, kDefaultQaTimeout, "QATIMEOUT_", 2},
      {kKeyOvlCsReceiveMode, kDefaultOvlCsReceiveMode, "OVLCSRECEIVEMODE_", 1},
      {kKeyOvlCsFailMan, kDefaultOvlCsFailMan, "OVLCSFAILMAN_", 1},
      {kKeyOvlCsVpn, kDefaultOvlCsVpn, "OVLCSVPN_", 1},
      {kKeyAlarmHistorySave, kDefaultAlarmHistorySave, "ALARMHISTORY_SAVE_", 1},
      {kKeyOvlCsFormat, kDefaultOvlCsFormat, "OVLCSFORMAT_", 1},
      {kKeyOvlReportFormat, kDefaultOvlReportFormat, "OVLREPORTFORMAT_", 0},
      {kKeyOvlCsRxLine, kDefaultOvlCsRxLine, "OVLCSRXLINE_", 1},
      {kKeyStartupWait, kDefaultStartupWait, "STARTUP_WAIT_", 0},
      {kKeyOvlCsBaud, kDefaultOvlCsBaud, "OVLCSBAUD_", 600},
      {kKeyOvlCommPort, kDefaultOvlCommPort, "OVLCOMMPORT_", 1},
      {kKeyPcsListenPort, kDefaultPcsListenPort, "PCSLISTEN_PORT_", 80},
      {kKeyPcsOptions10, kDefaultPcsOptions10, "PCSOPTIONS_1_0", 0},
      {kKeyCommonSuperRate, kDefaultCommonSuperRate, "COMMON_SUPER_RATE_", 360},
      {kKeyPcsThisCsRole, kDefaultPcsThisCsRole, "PCSTHISCSROLE_", 1},
      {kKeyPcsOtherCsRole, kDefaultPcsOtherCsRole, "PCSOTHERCSROLE_", 0},
      {kKeyOvlPAccount, kDefaultAccount, "OVLPACCOUNT_", 65535},
      {kKeyOvlSAccount, kDefaultAccount, "OVLSACCOUNT_", 65535},
      {kKeyOvlRegistered, kDefaultOvlRegistered, "OVLREGISTERED_", 0},
      {kKeyAutoListenPort, kDefaultAutoListenPort, "AUTOLISTEN_PORT_", 2000},
      {kKeyWebPort, kDefaultWebPort, "WEBPORT_", 443},
      {kKeyLocaleId, kDefaultLocaleId, "LOCALE_ID_", 1033},
  };
  for (const Case& c : cases) {
    // EXPECT_STREQ compares the text itself, so a constant pointing at a different spelling fails
    // here even when the value matches.
    EXPECT_STREQ(c.key, c.name);
    // The key is absent, so ReadInteger returns c.def. Comparing that with documented is what
    // checks the default constant.
    EXPECT_EQ(config_.ReadInteger(c.key, c.def), c.documented) << c.name;
  }
}

// Flags are read through ReadBool and the three port-like keys through ReadShort, each with its
// own default constant.
TEST_F(ConfigKeysTest, FlagAndShortKeysReadTheirDefaults) {
  struct Flag {
    const char* key;
    bool def;
    const char* name;
    bool documented;
  };
  const Flag flags[] = {
      {kKeyLogPcsTrace, kDefaultLogPcsTrace, "LOG_PCS_TRACE_", false},
      {kKeyShowMetric, kDefaultShowMetric, "SHOW_METRIC_", false},
      {kKeySaveMetric, kDefaultSaveMetric, "SAVE_METRIC_", false},
      {kKeyLogAlarms, kDefaultLogAlarms, "LOG_ALARMS_", false},
      {kKeyMonitor, kDefaultMonitor, "MONITOR_", false},
      {kKeySubSecure, kDefaultSubSecure, "SUB_SECURE_", true},
      {kKeyLogDatabaseErrors, kDefaultLogDatabaseErrors, "LOG_DATABASE_ERRORS_", false},
      {kKeyOvlSecond, kDefaultOvlSecond, "OVLSECOND_", false},
  };
  for (const Flag& f : flags) {
    EXPECT_STREQ(f.key, f.name);
    // Every flag is false except SUB_SECURE_, which covers a default read of true.
    EXPECT_EQ(config_.ReadBool(f.key, f.def), f.documented) << f.name;
  }
  struct Short {
    const char* key;
    std::uint16_t def;
    const char* name;
    std::uint16_t documented;
  };
  const Short shorts[] = {
      {kKeyMacParameter, kDefaultMacParameter, "MAC_PARAMETER_", 0},
      {kKeyMonitorPort, kDefaultMonitorPort, "MONITOR_PORT", 1971},
      {kKeyPcsControlServerPort, kDefaultPcsControlServerPort, "PCSCONTROL_SERVER_PORT_", 7777},
  };
  for (const Short& s : shorts) {
    EXPECT_STREQ(s.key, s.name);
    // The values are uint16_t, so 7777 and 1971 fit without conversion.
    EXPECT_EQ(config_.ReadShort(s.key, s.def), s.documented) << s.name;
  }
}

TEST_F(ConfigKeysTest, TextKeysReadTheirDefaultsIntoTheirBuffers) {
  struct Case {
    const char* key;
    const char* def;
    // size is the buffer size in bytes, terminator included, while documentedLength is the longest
    // text it may hold.
    std::size_t size;
    const char* name;
    const char* documented;
    std::size_t documentedLength;
  };
  const Case cases[] = {
      {kKeyOvlInstallKey, kDefaultOvlInstallKey, kSizeOvlInstallKey, "OVLINSTALLKEY_",
       "0000000000", 10},
      {kKeyPcsListenIp, kDefaultPcsListenIp, kSizePcsListenIp, "PCSLISTEN_IP_", "0.0.0.0", 15},
      {kKeyPcsOtherCsIp, kDefaultPcsOtherCsIp, kSizePcsOtherCsIp, "PCSOTHERCSIP_",
       "255.255.255.255", 15},
      {kKeyPcsControlServerIp, kDefaultPcsControlServerIp, kSizePcsControlServerIp,
       "PCSCONTROL_SERVER_IP_", "0.0.0.0", 15},
      {kKeyRedirector11, kDefaultRedirector, kSizeRedirector, "REDIRECTOR_1_1", "DC", 79},
      {kKeyRedirector12, kDefaultRedirector, kSizeRedirector, "REDIRECTOR_1_2", "DC", 79},
      {kKeyRedirector13, kDefaultRedirector, kSizeRedirector, "REDIRECTOR_1_3", "DC", 79},
      {kKeyServiceType, kDefaultServiceId, kSizeServiceId, "SERVICETYPE_", "FFFF", 29},
      {kKeySubId, kDefaultServiceId, kSizeServiceId, "SUBID_", "FFFF", 29},
      {kKeyCsId, kDefaultServiceId, kSizeServiceId, "CSID_", "FFFF", 29},
      {kKeyOvlPCity, kDefaultCityCs, kSizeCityCs, "OVLPCITY_", "FFFF", 4},
      {kKeyOvlPCs, kDefaultCityCs, kSizeCityCs, "OVLPCS_", "FFFF", 4},
      {kKeyOvlSCity, kDefaultCityCs, kSizeCityCs, "OVLSCITY_", "FFFF", 4},
      {kKeyOvlSCs, kDefaultCityCs, kSizeCityCs, "OVLSCS_", "FFFF", 4},
      {kKeyReceiverNumber, kDefaultReceiverNumber, kSizeReceiverNumber, "RECEIVER_NUMBER_",
       "00", 3},
      {kKeyGroupNumber, kDefaultGroupNumber, kSizeGroupNumber, "GROUP_NUMBER_", "000", 4},
      {kKeyOvlOldAlarm, kDefaultOvlOldAlarm, kSizeOvlOldAlarm, "OVLOLDALARM_", "000 10 00", 9},
      {kKeyOvlSupvOpen, kDefaultOvlSupv, kSizeOvlSupv, "OVLSUPVOPEN_", "024 00 00", 9},
      {kKeyOvlSupvClose, kDefaultOvlSupv, kSizeOvlSupv, "OVLSUPVCLOSE_", "024 00 00", 9},
      {kKeyAutoListenIp, kDefaultAutoListenIp, kSizeAutoListenIp, "AUTOLISTEN_IP_", "0.0.0.0",
       24},
      {kKeyAutoListenAllow, kDefaultAutoListenAllow, kSizeAutoListenAllow, "AUTOLISTEN_ALLOW_",
       "", 255},
      {kKeyGetCodeUrl, kDefaultUrl, kSizeUrl, "GETCODEURL_", "", 1023},
      {kKeyOdPrivateUrl, kDefaultUrl, kSizeUrl, "ODPRIVATEURL_", "", 1023},
      {kKeyPcOrvalinkMac, kDefaultPcOrvalinkMac, kSizePcOrvalinkMac, "PC_ORVALINK_MAC_",
       "000000000000", 12},
      {kKeyDataSourcePrimary, kDefaultDataSourcePrimary, kSizeDatabaseLogin,
       "DATASOURCE_PRIMARY_", "PCZarn", 63},
      {kKeyDatabaseUser, kDefaultDatabaseUser, kSizeDatabaseLogin, "DATABASE_USER_",
       "OrvalinkApp", 63},
      {kKeyLastTraceMac, kDefaultLastTraceMac, kSizeLastTraceMac, "LAST_TRACE_MAC_",
       "000000000000", 12},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.key, c.name);
    EXPECT_EQ(c.size, c.documentedLength + 1) << c.name;
    // The buffer is exactly c.size bytes, so the read is tested at the real size and not in a
    // larger scratch array.
    std::string buffer(c.size, '\0');
    // Starting from -1 makes a read that never sets status fail the check.
    int status = -1;
    config_.ReadString(c.key, buffer.data(), buffer.size(), c.def, &status);
    EXPECT_STREQ(buffer.c_str(), c.documented) << c.name;
    // All these keys are missing from the file, and ReadString reports 1 for each of these
    // fallback reads.
    EXPECT_EQ(status, 1) << c.name;
  }
  // Keys whose defaults are installation settings: only name and size here.
  EXPECT_STREQ(kKeyRedirOver, "REDIROVER_");
  EXPECT_EQ(kSizeRedirOver, 100u);
  EXPECT_STREQ(kKeyDatabasePassword, "DATABASE_PASSWORD_");
  // 64 is the 63 characters of DATASOURCE_PRIMARY_ and DATABASE_USER_ plus the terminator.
  EXPECT_EQ(kSizeDatabaseLogin, 64u);
}

}  // namespace
