/*
 * Tests that each settings sheet's save writes its keys into the ini file and asks the service to
 * reload. The fixture points ConfigFile at ZarnPC.ini in a temporary home, seeds a [NETWORKCFG]
 * section, and turns on monitor mode both globally and on FakeSheetHost. HostEngineCommands sends
 * through that host, and Reloaded scans the messages the host recorded. Each test creates the
 * engine objects it needs before the sheet, then reads the whole file back to find the expected
 * key lines.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "console/Sheets/AutomationSettings.h"
#include "console/Sheets/EngineCommands.h"
#include "console/Sheets/InstallKey.h"
#include "console/Sheets/InstallSettings.h"
#include "console/Sheets/Ipv4PartsEdit.h"
#include "console/Sheets/NetworkSettings.h"
#include "console/Sheets/OrvalinkSettings.h"
#include "console/Sheets/OverwriteLineEdit.h"
#include "console/Sheets/SheetAutomation.h"
#include "console/Sheets/SheetInstall.h"
#include "console/Sheets/SheetNetwork.h"
#include "console/Sheets/SheetOrvalink.h"
#include "foundation/ConfigFile.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

namespace {

// The console in monitor mode over the configuration-only engine objects
// of a temporary program folder: a sheet's Save writes the ini file
// through the real setters and asks the service to reload it.
class SettingsIniTest : public ::testing::Test {
 protected:
  SettingsIniTest() {
    ConfigFile::SetIniFile("ZarnPC.ini");
    // The seeded values are what the sheets must show on load, for example baud 9600 and port
    // 2000.
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nOVLCSBAUD_=9600\r\nAUTOLISTEN_PORT_=2000\r\n"
                           "OVLCSFORMAT_=2\r\nOVLCSAUTO_=1\r\nOVLPCITY_=0012\r\nOVLPCS_=0034\r\n"
                           "OVLPACCOUNT_=4660\r\n");
    gMonitorMode = true;
    host_.monitor = true;
  }
  std::string Ini() const { return testsupport::ReadFile(home_.Home() + "ZarnPC.ini"); }
  // Matches the exact 16 bytes: "CMD=CFGREFRESH;" is 15, plus a trailing NUL.
  bool Reloaded() const {
    for (const std::string& s : host_.sent)
      if (s == std::string("CMD=CFGREFRESH;\0", 16)) return true;
    return false;
  }

  // commands_ is built from host_, so it must stay declared after it; members are destroyed in
  // reverse order.
  testsupport::TempHome home_;
  testsupport::EngineGlobalsGuard globals_;
  FakeSheetHost host_;
  HostEngineCommands commands_{host_};
};

// The seeded baud and port show on load. Changes to baud, port, RX line and VPN are written as
// 1200, 2100, 5 and 0. After the save the sheet shows the stored values and Save is disabled
// again.
TEST_F(SettingsIniTest, AutomationSheetWritesItsKeys) {
  const platform::SharedOwner<CentralStation> station = CentralStation::MakeMonitor();
  EngineAutomationSettings settings;
  SheetAutomation sheet(host_, settings, commands_, 0);
  EXPECT_EQ(sheet.cmbBaudRate->currentText(), "9600");
  EXPECT_EQ(sheet.txtMASServerPort->text(), "2000");
  sheet.cmbBaudRate->setCurrentIndex(sheet.cmbBaudRate->findText("1200"));
  sheet.txtMASServerPort->setText("2100");
  sheet.txtRXLineNo->setValue(5);
  ASSERT_TRUE(sheet.chkVPN->isChecked());  // on by default
  sheet.chkVPN->click();
  ASSERT_TRUE(sheet.btnSaveAutoChanges->isEnabled());
  sheet.btnSaveAutoChanges->click();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("OVLCSBAUD_=1200"), std::string::npos) << ini;
  EXPECT_NE(ini.find("AUTOLISTEN_PORT_=2100"), std::string::npos) << ini;
  EXPECT_NE(ini.find("OVLCSRXLINE_=5"), std::string::npos) << ini;
  EXPECT_NE(ini.find("OVLCSVPN_=0"), std::string::npos) << ini;
  EXPECT_TRUE(Reloaded());
  // What is shown after the save is what was stored.
  EXPECT_EQ(sheet.cmbBaudRate->currentText(), "1200");
  EXPECT_FALSE(sheet.btnSaveAutoChanges->isEnabled());
}

// The listening IP "localhost" is stored resolved, as 127.0.0.1.
TEST_F(SettingsIniTest, NetworkSheetWritesTheListeningPort) {
  PCSProtocol pcs(1);
  EngineNetworkSettings settings;
  SheetNetwork sheet(host_, settings, commands_);
  sheet.txtListeningPort->setText("8080");
  sheet.chkListenIPSpec->setChecked(true);
  sheet.txtListeningIP->setText("localhost");
  ASSERT_TRUE(sheet.SaveNetworkSheet());
  const std::string ini = Ini();
  EXPECT_NE(ini.find("PCSLISTEN_PORT_=8080"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PCSLISTEN_IP_=127.0.0.1"), std::string::npos) << ini;
  EXPECT_TRUE(Reloaded());
}

// Picking the partner as primary writes role 2 for this station and 1 for the other; history
// option 2 is written as 2.
TEST_F(SettingsIniTest, InstallSheetWritesRolesAndHistory) {
  PCSProtocol pcs(1);
  const platform::SharedOwner<CentralStation> station = CentralStation::MakeMonitor();
  EngineInstallSettings settings;
  SiteInstallKeyStore keys(host_);
  SheetInstall sheet(host_, settings, keys, commands_, false);
  sheet.RadioButtonOtherCS2->click();  // partner primary: this one secondary
  sheet.txtIP->SetText("10.0.0.7");
  ASSERT_TRUE(sheet.SaveRoles());
  sheet.AlarmHistoryOpt[2]->click();
  sheet.SaveHistoryOption();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("PCSTHISCSROLE_=2"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PCSOTHERCSROLE_=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("PCSOTHERCSIP_=10.0.0.7"), std::string::npos) << ini;
  EXPECT_NE(ini.find("ALARMHISTORY_SAVE_=2"), std::string::npos) << ini;
  EXPECT_TRUE(Reloaded());
}

// The ini is rewritten without OVLPCITY_, so the city shows FF and stays 0xFFFF after the save.
// Old-alarm choice 8 is written as "024 00 00".
TEST_F(SettingsIniTest, NetworkServiceSheetKeepsAnUnsetCityAndWritesTheTimes) {
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nOVLPACCOUNT_=4660\r\nOVLOLDALARM_=000 30 00\r\n");
  OrvalinkCS link(1);
  const platform::SharedOwner<CentralStation> station = CentralStation::MakeMonitor();
  EngineOrvalinkSettings settings;
  SheetOrvalink sheet(host_, settings, commands_, false, 0);
  EXPECT_EQ(sheet.txtPCity->text(), "FF");
  sheet.cmbOldAlarmTime->setCurrentIndex(8);
  sheet.btnSaveReceiver->click();
  const std::string ini = Ini();
  EXPECT_NE(ini.find("OVLOLDALARM_=024 00 00"), std::string::npos) << ini;
  EXPECT_EQ(settings.Identity().city, 0xFFFF);
  EXPECT_TRUE(Reloaded());
}

}  // namespace
