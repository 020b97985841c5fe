/*
 * Tests the install sheet and the role rule table behind its partner-station choices.
 * ApplyRoleRule is checked on its own as a function from a role state and an event to a new state.
 * The sheet tests then drive the radio buttons, the four-part address editor, the history options,
 * the key button and the layout. They run against fakes that record setter writes, key reads and
 * configuration refreshes. A rejected save writes nothing and sends no refresh, and each good save
 * refreshes once.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "console/Sheets/Ipv4PartsEdit.h"
#include "console/Sheets/RoleRules.h"
#include "console/Sheets/SheetInstall.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/console/Sheets/support/FieldChecks.h"

namespace {

// Only the role, supervision and partner-address setters count as writes. SetHistorySave does not.
// The partner address starts as the broadcast value.
struct FakeInstall final : InstallSettings {
  bool HasPCSProtocol() const override { return true; }
  bool SharedCipher() const override { return false; }
  int GetThisRole() const override { return thisRole; }
  bool GetSupervision() const override { return supervision; }
  int GetOtherCSRole() const override { return otherRole; }
  std::string GetOtherCSIP() const override { return otherIP; }
  void SetSupervision(bool on) override { supervision = on; ++writes; }
  void SetThisRole(int r) override { thisRole = r; ++writes; }
  void SetOtherRole(int r) override { otherRole = r; ++writes; }
  void SetOtherIP(const std::string& ip) override { otherIP = ip; ++writes; }
  bool HasCentralStation() const override { return true; }
  int GetHistorySave() const override { return history; }
  void SetHistorySave(int o) override { history = o; }
  std::string IPAddressList() const override { return "10.0.0.2\n192.168.1.2"; }
  int thisRole = 1, otherRole = 0, history = 1, writes = 0;
  bool supervision = true;
  std::string otherIP = "255.255.255.255";
};

struct FakeKeys final : InstallKeyStore {
  // StoredKey is const but counts its calls through a mutable counter, so a test can see whether
  // the sheet asked again.
  std::string StoredKey() const override { ++reads; return stored; }
  bool SubscribersExist() const override { return subscribers; }
  bool SetInstallCode(const std::string&) override { return true; }
  std::string stored;
  bool subscribers = false;
  mutable int reads = 0;
};

struct Refresh final : EngineCommands {
  void SendAutoTest() override {}
  void SendConfigRefresh(bool) override { ++refreshes; }
  void ClearAlarmQueue() override {}
  int refreshes = 0;
};

TEST(RoleRulesTest, Table) {
  struct Case {
    int thisRole, otherRole;
    RoleEvent event;
    int thisAfter, otherAfter;
    bool supervisionEnabled, addressEnabled;
  } cases[] = {
      {1, 0, RoleEvent::kOtherPrimary, 2, 1, true, true},    // partner primary: this secondary
      {2, 0, RoleEvent::kOtherSecondary, 1, 2, false, true}, // partner secondary: this primary
      {2, 1, RoleEvent::kThisPrimary, 1, 2, false, true},    // a primary partner moves
      {1, 2, RoleEvent::kThisSecondary, 2, 1, true, true},
      {1, 2, RoleEvent::kOtherNone, 1, 0, false, false},
  };
  for (const Case& c : cases) {
    RoleState s;
    s.thisRole = c.thisRole;
    s.otherRole = c.otherRole;
    // The enabled flags start in line with the roles: supervision can be changed only when this
    // station is not 1, and the address only when the partner is not 0.
    s.supervisionEnabled = c.thisRole != 1;
    s.addressEnabled = c.otherRole != 0;
    const RoleState r = ApplyRoleRule(s, c.event);
    EXPECT_EQ(r.thisRole, c.thisAfter) << static_cast<int>(c.event);
    EXPECT_EQ(r.otherRole, c.otherAfter) << static_cast<int>(c.event);
    EXPECT_EQ(r.supervisionEnabled, c.supervisionEnabled) << static_cast<int>(c.event);
    EXPECT_EQ(r.addressEnabled, c.addressEnabled) << static_cast<int>(c.event);
    // Whenever a rule leaves this station at 1, supervision must be on.
    if (r.thisRole == 1) {
      EXPECT_TRUE(r.supervision);
    }
  }
}

struct InstallFixture : ::testing::Test {
  FakeSheetHost host;
  FakeInstall settings;
  FakeKeys keys;
  Refresh refresh;
};

TEST_F(InstallFixture, SaveWithoutPartnerStoresTheBroadcastAddress) {
  // A partner at role 1 with its own address enables the address editor and shows that address.
  settings.otherRole = 1;
  settings.thisRole = 2;
  settings.otherIP = "10.0.0.9";
  SheetInstall sheet(host, settings, keys, refresh, false);
  EXPECT_TRUE(sheet.txtIP->isEnabled());
  EXPECT_EQ(sheet.txtIP->Text(), "10.0.0.9");
  // Choosing the first partner option resets the address to the broadcast value. Save then stores
  // it with partner role 0 and sends one refresh.
  sheet.RadioButtonOtherCS1->click();
  EXPECT_EQ(sheet.txtIP->Text(), "255.255.255.255");
  ASSERT_TRUE(sheet.SaveRoles());
  EXPECT_EQ(settings.otherRole, 0);
  EXPECT_EQ(settings.otherIP, "255.255.255.255");
  EXPECT_EQ(refresh.refreshes, 1);
}

TEST_F(InstallFixture, InvalidPartnerAddressStoresNothing) {
  SheetInstall sheet(host, settings, keys, refresh, false);
  sheet.RadioButtonOtherCS3->click();
  // The third part, 300, exceeds 255, so the save fails with one error message and no setter runs.
  sheet.txtIP->SetText("10.0.300.1");
  EXPECT_FALSE(sheet.SaveRoles());
  EXPECT_EQ(settings.writes, 0);
  EXPECT_EQ(refresh.refreshes, 0);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], "Error|Invalid IP Address.");
}

TEST_F(InstallFixture, PartnerPrimaryMakesThisSecondaryAndDigitsFlowAcrossParts) {
  SheetInstall sheet(host, settings, keys, refresh, false);
  sheet.show();
  // The window is made active so that focus passed between the address parts takes effect for the
  // simulated keys.
  QApplication::setActiveWindow(&sheet);
  // Choosing the partner's second option moves this station to its second option and enables
  // supervision, as in the first row of the rule table.
  sheet.RadioButtonOtherCS2->click();
  EXPECT_TRUE(sheet.RadioButtonThisCS2->isChecked());
  EXPECT_TRUE(sheet.chkSupportSupervision->isEnabled());
  sheet.txtIP->SetText(QString());
  sheet.txtIP->Part(0)->setFocus();
  // Seven digits are typed into part 0. Each part takes three and passes focus on, giving 123, 456
  // and 7, and the edit enables Save.
  for (char c : std::string("1234567")) QTest::keyClick(QApplication::focusWidget(), c);
  EXPECT_EQ(sheet.txtIP->Part(0)->text(), "123");
  EXPECT_EQ(sheet.txtIP->Part(1)->text(), "456");
  EXPECT_EQ(sheet.txtIP->Part(2)->text(), "7");
  EXPECT_TRUE(sheet.btnSaveRole->isEnabled());
}

TEST_F(InstallFixture, HistoryOptionSaveAndCancel) {
  SheetInstall sheet(host, settings, keys, refresh, false);
  // The stored history 1 checks option 1. Cancel returns to it, and Save stores 2 and refreshes
  // once.
  EXPECT_TRUE(sheet.AlarmHistoryOpt[1]->isChecked());
  sheet.AlarmHistoryOpt[2]->click();
  EXPECT_TRUE(sheet.btnSaveAlarmHistoryChanges->isEnabled());
  sheet.btnCancelAlarmHistoryChanges->click();
  EXPECT_TRUE(sheet.AlarmHistoryOpt[1]->isChecked());
  sheet.AlarmHistoryOpt[2]->click();
  sheet.btnSaveAlarmHistoryChanges->click();
  EXPECT_EQ(settings.history, 2);
  EXPECT_EQ(refresh.refreshes, 1);
}

TEST_F(InstallFixture, KeyButtonStaysDisabledOnceAKeyIsFound) {
  SheetInstall sheet(host, settings, keys, refresh, false);
  EXPECT_TRUE(sheet.btnInstallationKey->isEnabled());
  keys.subscribers = true;
  keys.stored = "0123456789";
  // Once subscribers exist and a key is stored, a tick disables the key button.
  sheet.Tick();
  EXPECT_FALSE(sheet.btnInstallationKey->isEnabled());
  const int reads = keys.reads;
  // Clearing the key afterwards does not enable the button again, and the sheet no longer reads
  // the key store.
  keys.stored.clear();
  sheet.Tick();
  EXPECT_FALSE(sheet.btnInstallationKey->isEnabled());
  EXPECT_EQ(keys.reads, reads);  // not asked again
}

// The sheet's buttons keep their own size and the partner's address parts
// theirs, rather than stretching across the sheet.
TEST_F(InstallFixture, ControlsAreSizedToWhatTheyShow) {
  // Partner role 1 and a full-width address give the editor its longest content before the sizes
  // are checked.
  settings.otherRole = 1;
  settings.otherIP = "192.168.100.200";
  SheetInstall sheet(host, settings, keys, refresh, false);
  sheet.resize(1000, 660);
  sheet.show();
  for (QPushButton* b : {sheet.btnInstallationKey, sheet.btnSaveRole, sheet.btnCancelRole,
                         sheet.btnSaveAlarmHistoryChanges, sheet.btnCancelAlarmHistoryChanges}) {
    ExpectSizedToItsText(sheet, *b, b->text());
  }
  // Each of the four parts must fit the widest three-digit text in its font.
  for (int i = 0; i < 4; ++i) {
    QLineEdit* part = sheet.txtIP->Part(i);
    ExpectSizedToItsText(sheet, *part, LongestText(*part, QStringLiteral("0123456789"), 3));
  }
  // The address list must fit a full dotted address.
  ExpectSizedToItsText(sheet, *sheet.memoPrimaryIPAddress, QStringLiteral("255.255.255.255"));
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/sheet-install.png")));
}

}  // namespace
