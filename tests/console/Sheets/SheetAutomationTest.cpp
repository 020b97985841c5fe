/*
 * Checks the automation sheet against fake settings and fake engine commands. The tests cover
 * loading stored values into the controls, editing with save and cancel, the checks a save makes
 * on port and address, and a baud rate outside the list. They also cover the question about
 * clearing the queue when the mode changes, the fixed report format for the last constructor
 * argument 2, the monitor-mode command strings, and the layout of the serial and server fields.
 * The fakes count writes, refreshes and clears, so each test can see what a save stored and what
 * it sent. Most tests call SaveAutomationSheet directly, while others click the sheet's buttons.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "console/Sheets/SheetAutomation.h"
#include "tests/console/Sheets/support/FakeSheetHost.h"
#include "tests/console/Sheets/support/FieldChecks.h"

namespace {

// The settings are held in plain fields. writes counts only the mode, baud and port setters, so a
// cancel can be checked as zero writes.
struct FakeSettings final : AutomationSettings {
  bool HasCentralStation() const override { return true; }
  bool HasMASProtocol() const override { return true; }
  bool GetAutomationOn() const override { return on; }
  int GetAutomationMode() const override { return mode; }
  // Any mode other than 0 also sets on, and mode 0 clears it.
  void SetAutomationMode(int m) override { mode = m; on = m != 0; ++writes; }
  int GetBaudRate() const override { return baud; }
  void SetBaudRate(int b) override { baud = b; ++writes; }
  bool GetFailToManual() const override { return failMan; }
  void SetFailToManual(bool v) override { failMan = v; }
  bool GetVPN() const override { return vpn; }
  void SetVPN(bool v) override { vpn = v; }
  int GetRxLine() const override { return rx; }
  void SetRxLine(int v) override { rx = v; }
  int GetReportFormat() const override { return format; }
  void SetReportFormat(int v) override { format = v; }
  int GetListeningPort() const override { return port; }
  void SetListeningPort(int v) override { port = v; ++writes; }
  std::string GetListeningIP() const override { return ip; }
  void SetListeningIP(const std::string& v) override { ip = v; }
  std::string GetClientIP() const override { return "10.1.1.9"; }
  bool DhcpEnabled() const override { return false; }
  bool on = true, failMan = false, vpn = false;
  int mode = 2, baud = 9600, rx = 7, format = 0, port = 2000, writes = 0;
  std::string ip = "0.0.0.0";
};

// Counts each engine command so that tests can see how many were sent.
struct FakeCommands final : EngineCommands {
  void SendAutoTest() override { ++tests; }
  void SendConfigRefresh(bool) override { ++refreshes; }
  void ClearAlarmQueue() override { ++clears; }
  int tests = 0, refreshes = 0, clears = 0;
};

struct AutomationFixture : ::testing::Test {
  FakeSheetHost host;
  FakeSettings settings;
  FakeCommands commands;
};

TEST_F(AutomationFixture, LoadShowsTheStoredValues) {
  SheetAutomation sheet(host, settings, commands, 0);
  // The stored mode 2 checks the third option button.
  EXPECT_TRUE(sheet.AutoOpt[2]->isChecked());
  EXPECT_EQ(sheet.cmbBaudRate->currentText(), "9600");
  EXPECT_EQ(sheet.txtRXLineNo->text(), "07");
  EXPECT_EQ(sheet.txtMASServerPort->text(), "2000");
  EXPECT_FALSE(sheet.chkMASServerIPSpec->isChecked());
  // With no specified address, the server address field shows the client address from the
  // settings.
  EXPECT_EQ(sheet.txtMASIP->text(), "10.1.1.9");
  // With nothing edited, Save is off and Send Test is on.
  EXPECT_FALSE(sheet.btnSaveAutoChanges->isEnabled());
  EXPECT_TRUE(sheet.btnAutoSendTest->isEnabled());
}

TEST_F(AutomationFixture, ChangeSaveAndCancel) {
  SheetAutomation sheet(host, settings, commands, 0);
  // Any edit turns Save on and Send Test off until the change is saved or cancelled.
  sheet.cmbBaudRate->setCurrentIndex(0);
  EXPECT_TRUE(sheet.btnSaveAutoChanges->isEnabled());
  EXPECT_FALSE(sheet.btnAutoSendTest->isEnabled());
  // Cancel restores the stored 9600 without writing anything or telling the host.
  sheet.btnCancelAutoChanges->click();
  EXPECT_EQ(sheet.cmbBaudRate->currentText(), "9600");
  EXPECT_EQ(settings.writes, 0);
  EXPECT_EQ(host.automationSaves, 0);

  sheet.cmbBaudRate->setCurrentIndex(0);
  sheet.chkVPN->click();
  sheet.btnSaveAutoChanges->click();
  // Index 0 of the list is 300 baud. The save also sends one configuration refresh and tells the
  // host once.
  EXPECT_EQ(settings.baud, 300);
  EXPECT_TRUE(settings.vpn);
  EXPECT_EQ(commands.refreshes, 1);
  EXPECT_EQ(host.automationSaves, 1) << "the alarm sheet follows the saved mode";
  // Staying in mode 2 asks no question.
  EXPECT_TRUE(host.questions.empty());  // serial stays serial
}

TEST_F(AutomationFixture, SaveChecks) {
  struct Case {
    const char *port, *ip;
    bool spec;
    int storedPort;
    const char* storedIp;
    std::size_t messages;
  } cases[] = {
      {"", "", false, 0, "0.0.0.0", 0},               // empty port: 0 to the setter
      {"65536", "", false, 2000, "0.0.0.0", 1},       // nothing stored
      {"2001", "localhost", true, 2001, "127.0.0.1", 0},
      {"2001", "localhostx", true, 2001, "0.0.0.0", 1},  // never every address
      {"2001", "10.0.0.5", true, 2001, "10.0.0.5", 0},
  };
  for (const Case& c : cases) {
    FakeSheetHost h;
    FakeSettings s;
    SheetAutomation sheet(h, s, commands, 0);
    sheet.txtMASServerPort->setText(c.port);
    sheet.chkMASServerIPSpec->setChecked(c.spec);
    sheet.txtMASServerIP->setText(c.ip);
    sheet.SaveAutomationSheet();
    EXPECT_EQ(s.port, c.storedPort) << c.port << c.ip;
    EXPECT_EQ(s.ip, c.storedIp) << c.port << c.ip;
    EXPECT_EQ(h.messages.size(), c.messages) << c.port << c.ip;
  }
}

TEST_F(AutomationFixture, BaudOutsideTheListIsNotReplaced) {
  // 14400 is not among the listed rates, so the list shows no selection (index -1).
  settings.baud = 14400;
  SheetAutomation sheet(host, settings, commands, 0);
  EXPECT_EQ(sheet.cmbBaudRate->currentIndex(), -1);
  // Saving with no selection keeps the stored 14400 and gives one message instead of writing a
  // rate.
  sheet.SaveAutomationSheet();
  EXPECT_EQ(settings.baud, 14400);
  ASSERT_EQ(host.messages.size(), 1u);
}

TEST_F(AutomationFixture, ModeChangesAskToClearTheQueue) {
  struct Case {
    bool on;
    int from, to;
    bool monitor, answer;
    std::size_t asked;
    int clears;
  } cases[] = {
      {true, 2, 1, false, true, 1, 1},   // serial to TCP asks
      {true, 1, 2, false, true, 0, 0},   // TCP to serial does not
      {true, 1, 0, false, false, 1, 0},  // manual while on asks; No keeps the queue
      {true, 2, 1, true, true, 0, 0},    // monitor mode never asks
  };
  // Each case starts from fresh fakes. The new mode is stored whatever the answer, and only the
  // clear count depends on it.
  for (const Case& c : cases) {
    FakeSheetHost h;
    h.monitor = c.monitor;
    h.answer = c.answer;
    FakeSettings s;
    s.on = c.on;
    s.mode = c.from;
    FakeCommands cmd;
    SheetAutomation sheet(h, s, cmd, 0);
    sheet.AutoOpt[c.to]->click();
    sheet.SaveAutomationSheet();
    EXPECT_EQ(s.mode, c.to);
    EXPECT_EQ(h.questions.size(), c.asked) << c.from << "->" << c.to;
    EXPECT_EQ(cmd.clears, c.clears) << c.from << "->" << c.to;
  }
}

TEST_F(AutomationFixture, EnterpriseTwoKeepsTenDigitReports) {
  // With 2 as the last constructor argument, the report format is fixed at index 2: choosing index
  // 0 snaps back to it, and the VPN box is hidden.
  SheetAutomation sheet(host, settings, commands, 2);
  EXPECT_EQ(sheet.cmbReportFormat->currentIndex(), 2);
  sheet.cmbReportFormat->setCurrentIndex(0);
  EXPECT_EQ(sheet.cmbReportFormat->currentIndex(), 2);
  EXPECT_TRUE(sheet.chkVPN->isHidden());
}

TEST_F(AutomationFixture, MonitorModeCommandsHaveTheirExactLengths) {
  host.monitor = true;
  // In monitor mode the real command sender writes through the host. Three calls send only two
  // strings, so clearing the queue sends nothing here.
  HostEngineCommands real(host);
  real.SendAutoTest();
  real.SendConfigRefresh(false);
  real.ClearAlarmQueue();
  ASSERT_EQ(host.sent.size(), 2u);
  // The length argument keeps the trailing zero byte in the expected string, because a plain
  // literal would end at that byte.
  EXPECT_EQ(host.sent[0], std::string("CMD=AUTOTEST;\0", 14));
  EXPECT_EQ(host.sent[1], std::string("CMD=CFGREFRESH;\0", 16));
}

// The serial line's baud rate has its label beside its list, and the
// automation server's fields are as wide as what they hold.
TEST_F(AutomationFixture, TheBaudRateIsLabelledAndFieldsFitWhatTheyHold) {
  settings.mode = 1;  // the automation server's fields enabled
  SheetAutomation sheet(host, settings, commands, 0);
  sheet.resize(1000, 660);
  sheet.show();
  // The serial group uses a form layout, so labelForField finds the label paired with the list.
  auto* form = qobject_cast<QFormLayout*>(sheet.GroupBoxQuarvel->layout());
  ASSERT_NE(form, nullptr);
  auto* label = qobject_cast<QLabel*>(form->labelForField(sheet.cmbBaudRate));
  ASSERT_NE(label, nullptr) << "the baud-rate list has no label";
  EXPECT_EQ(label->text(), QStringLiteral("Baud Rate"));
  EXPECT_TRUE(label->isVisible());
  const QRect list = sheet.cmbBaudRate->geometry();
  // The label's right edge lies left of the list, and the label crosses the list's horizontal
  // band, so it sits beside the list and not above it.
  EXPECT_LT(label->geometry().right(), list.left());
  EXPECT_TRUE(label->geometry().intersects(QRect(0, list.top(), sheet.width(), list.height())))
      << "the label is not beside the list";
  // Each field must fit its widest likely content: six digits of baud, the widest five-digit port
  // in the field's font, and a full dotted address.
  ExpectSizedToItsText(sheet, *sheet.cmbBaudRate, QStringLiteral("115200"));
  const QString digits = QStringLiteral("0123456789");
  ExpectSizedToItsText(sheet, *sheet.txtMASServerPort, LongestText(*sheet.txtMASServerPort, digits, 5));
  ExpectSizedToItsText(sheet, *sheet.txtMASIP, QStringLiteral("255.255.255.255"));
  // Checking the specify box enables the server address field, which is then measured as well.
  sheet.chkMASServerIPSpec->click();
  ExpectSizedToItsText(sheet, *sheet.txtMASServerIP, QStringLiteral("255.255.255.255"));
  // CONSOLE_SCREENSHOT_DIR is a macro naming the folder, which is created if it is missing, for
  // the saved grab of the sheet.
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(sheet.grab().save(folder + QStringLiteral("/sheet-automation.png")));
}

}  // namespace
