/*
 * Edits the automation settings: the mode (manual, TCP/IP or serial), the serial baud rate, the
 * TCP/IP server's port and listening address, and some shared options. LoadAutomationSheet copies
 * the settings into the widgets with loading_ set, so the change handlers do not mark the sheet as
 * edited. User edits mark it edited, which enables Save and Cancel and disables the test alarm.
 * SelectAutomationMode enables the group each mode uses and remembers the choice in pendingMode_.
 * Only SaveAutomationSheet writes that choice and the widget values back, and it then reloads.
 */
#include "console/Sheets/SheetAutomation.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/Sheets/FieldWidth.h"
#include "console/Sheets/SheetAccountManagement.h"
#include "console/Sheets/SheetTexts.h"
#include "foundation/Checks.h"

namespace {

// Load finds the stored rate by its exact text in this list. A rate not listed gives index -1.
constexpr int kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The receiver line as "%02d".
class TwoDigitSpinBox final : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  // Shows the line with at least two digits, so 7 reads "07".
  QString textFromValue(int value) const override {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  }
};

}  // namespace

SheetAutomation::SheetAutomation(SheetHost& host, AutomationSettings& settings,
                                 EngineCommands& commands, int enterpriseMode, QWidget* parent)
    : QWidget(parent),
      host_(host),
      settings_(settings),
      commands_(commands),
      enterpriseMode_(enterpriseMode) {
  setWindowTitle(Tr(215, u"Automation"));
  auto* layout = new QVBoxLayout(this);
  auto* modes = new QGroupBox(QStringLiteral("Automation Modes"), this);
  auto* modesLayout = new QVBoxLayout(modes);
  auto* group = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    AutoOpt[i] = new QRadioButton(modes);
    group->addButton(AutoOpt[i], i);
    modesLayout->addWidget(AutoOpt[i]);
  }
  ShowAutomationModeCaptions();
  // Manual mode cannot be chosen in monitor mode.
  AutoOpt[0]->setVisible(!host.MonitorMode());
  layout->addWidget(modes);

  // The serial line's and the automation server's groups are named after
  // the mode that uses them.
  GroupBoxQuarvel = new QGroupBox(Tr(293, u"Serial Mode"), this);
  cmbBaudRate = new QComboBox(GroupBoxQuarvel);
  for (int rate : kBaudRates) cmbBaudRate->addItem(QString::number(rate));
  auto* serial = new QFormLayout(GroupBoxQuarvel);
  serial->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  serial->addRow(QStringLiteral("Baud Rate"), cmbBaudRate);
  layout->addWidget(GroupBoxQuarvel);

  GroupBoxMAS = new QGroupBox(Tr(292, u"TCP/IP Mode"), this);
  auto* mas = new QFormLayout(GroupBoxMAS);
  mas->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  txtMASIP = new QLineEdit(GroupBoxMAS);
  txtMASIP->setReadOnly(true);
  txtMASServerPort = new QLineEdit(GroupBoxMAS);
  txtMASServerPort->setMaxLength(5);
  txtMASServerPort->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtMASServerPort));
  chkMASServerIPSpec = new QCheckBox(Tr(755, u"Specify IP Address"), GroupBoxMAS);
  txtMASServerIP = new QLineEdit(GroupBoxMAS);
  txtMASServerIP->setMaxLength(24);
  FitToCharacters(*txtMASIP, 15);
  FitToCharacters(*txtMASServerPort, 5);
  FitToCharacters(*txtMASServerIP, 15);
  lblAutoTCPWarn = new QLabel(Tr(762, u"Computer must be set with Fixed IP "), GroupBoxMAS);
  lblAutoTCPWarn->hide();
  mas->addRow(Tr(275, u"IP Address"), txtMASIP);
  mas->addRow(Tr(564, u"MAS Port"), txtMASServerPort);
  mas->addRow(chkMASServerIPSpec, txtMASServerIP);
  mas->addRow(lblAutoTCPWarn);
  layout->addWidget(GroupBoxMAS);

  auto* other = new QFormLayout;
  other->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  chkFailToManual = new QCheckBox(Tr(287, u"Fail to Manual"), this);
  txtRXLineNo = new TwoDigitSpinBox(this);
  // Lines run from 0 to 99 and stop at the ends rather than wrapping.
  txtRXLineNo->setRange(0, 99);
  txtRXLineNo->setWrapping(false);
  chkVPN = new QCheckBox(Tr(286, u"VPN"), this);
  // VPN exists only in enterprise mode 0. In enterprise mode 2 the report format is fixed, see the
  // handler below.
  chkVPN->setVisible(enterpriseMode == 0);
  cmbReportFormat = new QComboBox(this);
  FillSettingCombos();
  cmbReportFormat->setEnabled(enterpriseMode != 2);
  other->addRow(chkFailToManual);
  other->addRow(Tr(303, u"RX Line Number"), txtRXLineNo);
  other->addRow(chkVPN);
  other->addRow(Tr(686, u"Report Format"), cmbReportFormat);
  layout->addLayout(other);

  auto* buttons = new QHBoxLayout;
  btnAutoSendTest = new QPushButton(Tr(230, u"Send Test Alarm"), this);
  btnSaveAutoChanges = new QPushButton(Tr(231, u"Save"), this);
  btnCancelAutoChanges = new QPushButton(Tr(203, u"Cancel"), this);
  for (QPushButton* b : {btnAutoSendTest, btnSaveAutoChanges, btnCancelAutoChanges}) buttons->addWidget(b);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  // Shared by every edit signal. The loading_ guard keeps Load's own setText and setChecked calls
  // from marking the sheet as edited, which also covers the port's textChanged.
  auto changed = [this] { if (!loading_) SetAutomationChanged(true); };
  connect(group, &QButtonGroup::idClicked, this, [this, changed](int mode) {
    SelectAutomationMode(mode);
    changed();
  });
  connect(cmbBaudRate, &QComboBox::currentIndexChanged, this, changed);
  connect(chkFailToManual, &QCheckBox::clicked, this, changed);
  connect(chkVPN, &QCheckBox::clicked, this, changed);
  connect(txtRXLineNo, &QSpinBox::valueChanged, this, changed);
  connect(txtMASServerIP, &QLineEdit::textEdited, this, changed);
  connect(txtMASServerPort, &QLineEdit::textChanged, this, changed);
  // The address edit appears and is enabled with the box. It gets focus only once it is really
  // visible, which it is not while the sheet is hidden.
  connect(chkMASServerIPSpec, &QCheckBox::clicked, this, [this, changed](bool on) {
    txtMASServerIP->setEnabled(on);
    txtMASServerIP->setVisible(on);
    if (on && txtMASServerIP->isVisible()) txtMASServerIP->setFocus();
    changed();
  });
  connect(cmbReportFormat, &QComboBox::currentIndexChanged, this, [this, changed](int) {
    // In enterprise mode 2 any other choice snaps back to index 2. That set re-enters this handler
    // with index 2, which then marks the sheet as edited.
    if (enterpriseMode_ == 2 && cmbReportFormat->currentIndex() != 2) {
      cmbReportFormat->setCurrentIndex(2);
      return;
    }
    changed();
  });
  // Save's bool result is not used here, because Save already reports and reloads on failure.
  connect(btnSaveAutoChanges, &QPushButton::clicked, this, [this] { SaveAutomationSheet(); });
  connect(btnCancelAutoChanges, &QPushButton::clicked, this, &SheetAutomation::LoadAutomationSheet);
  connect(btnAutoSendTest, &QPushButton::clicked, this, [this] { commands_.SendAutoTest(); });
  LoadAutomationSheet();
}

void SheetAutomation::ShowAutomationModeCaptions() {
  // The caption index equals the radio id and the mode number: 0 manual, 1 TCP/IP, 2 serial.
  const int captions[3] = {294, 292, 293};
  const char16_t* texts[3] = {u"Manual Mode", u"TCP/IP Mode", u"Serial Mode"};
  for (int i = 0; i < 3; ++i) AutoOpt[i]->setText(Tr(captions[i], texts[i]));
}

void SheetAutomation::FillSettingCombos() {
  // The report format is stored as the combo index, so this order fixes the stored values. Index 2
  // is the one forced in enterprise mode 2.
  SetComboTexts(cmbReportFormat, {Tr(647, u"Quarvel"), Tr(646, u"Marbeck CID (5)"), QStringLiteral("10 Digit Account")});
}

void SheetAutomation::LoadAutomationSheet() {
  loading_ = true;
  // Without a central station, VPN and the RX line keep whatever the widgets hold.
  if (settings_.HasCentralStation()) {
    chkVPN->setChecked(settings_.GetVPN());
    txtRXLineNo->setValue(settings_.GetRxLine());
  }
  const bool on = settings_.GetAutomationOn();
  // Automation off loads as mode 0. A stored mode outside 0 to 2 also checks and selects mode 0.
  const int mode = on ? settings_.GetAutomationMode() : 0;
  AutoOpt[mode >= 0 && mode <= 2 ? mode : 0]->setChecked(true);
  SelectAutomationMode(mode >= 0 && mode <= 2 ? mode : 0);
  // Fail-to-manual shows as checked only while automation is on.
  chkFailToManual->setChecked(on && settings_.GetFailToManual());
  // A configured rate outside the list shows no rate; Save then refuses
  // to store one rather than storing another rate.
  cmbBaudRate->setCurrentIndex(cmbBaudRate->findText(QString::number(settings_.GetBaudRate())));
  cmbReportFormat->setCurrentIndex(enterpriseMode_ == 2 ? 2 : settings_.GetReportFormat());
  // The server port, address and listening IP are loaded only when the MAS protocol is present. A
  // port of 0 or below shows as empty.
  if (settings_.HasMASProtocol()) {
    const int port = settings_.GetListeningPort();
    txtMASServerPort->setText(port > 0 ? QString::number(port) : QString());
    txtMASIP->setText(QString::fromStdString(host_.MonitorMode() ? std::string(host_.LastServiceStatus().MASIP)
                                                                 : settings_.GetClientIP()));
    const std::string ip = settings_.GetListeningIP();
    // An empty listening IP or an any-address counts as unspecified: the box is unchecked and the
    // address edit is hidden and blank.
    const bool any = ip.empty() || IsAnyAddress(ip);
    chkMASServerIPSpec->setChecked(!any);
    txtMASServerIP->setText(any ? QString() : QString::fromStdString(ip));
    txtMASServerIP->setVisible(!any);
    // This runs after SelectAutomationMode, whose EnableGroupChildren call would otherwise have
    // given the edit the group's state.
    txtMASServerIP->setEnabled(!any && mode == 1);
  }
  loading_ = false;
  SetAutomationChanged(false);
}

// A test alarm can be sent only while the sheet matches the saved settings.
void SheetAutomation::SetAutomationChanged(bool changed) {
  btnSaveAutoChanges->setEnabled(changed);
  btnCancelAutoChanges->setEnabled(changed);
  btnAutoSendTest->setEnabled(!changed);
}

void SheetAutomation::SelectAutomationMode(int mode) {
  // Manual mode clears and locks fail-to-manual. Modes 1 and 2 unlock it again outside monitor
  // mode.
  if (mode == 0) {
    chkFailToManual->setChecked(false);
    chkFailToManual->setEnabled(false);
  }
  lblAutoTCPWarn->hide();
  GroupBoxMAS->setEnabled(mode == 1);
  if (mode == 1) {
    chkFailToManual->setEnabled(!host_.MonitorMode());
    const bool notEngine = host_.MonitorMode() || host_.SupervisorRole();
    // The fixed-IP warning appears only in TCP/IP mode, when DHCP is on and the console is in
    // monitor mode or the supervisor role.
    lblAutoTCPWarn->setVisible(settings_.DhcpEnabled() && notEngine);
  }
  EnableGroupChildren(GroupBoxMAS);
  GroupBoxQuarvel->setEnabled(mode == 2);
  EnableGroupChildren(GroupBoxQuarvel);
  if (mode == 2) chkFailToManual->setEnabled(!host_.MonitorMode());
  // The mode is kept here and reaches the settings only through Save.
  pendingMode_ = mode;
}

bool SheetAutomation::SaveAutomationSheet() {
  const QString portText = txtMASServerPort->text().trimmed();
  // An empty port saves as 0.
  const int port = portText.isEmpty() ? 0 : portText.toInt();
  // An invalid port stops the save before anything is written, and the reload throws away all
  // edits.
  if (!portText.isEmpty() && !IsValidPort(port)) {
    host_.ShowMessage(Tr(403, u"Error"), Tr(748, u"Invalid Port Number."));
    LoadAutomationSheet();
    return false;
  }
  settings_.SetListeningPort(port);
  std::string address;
  const std::string typed = chkMASServerIPSpec->isChecked() ? txtMASServerIP->text().toStdString() : "0.0.0.0";
  if (ListeningAddress(typed, address)) settings_.SetListeningIP(address);
  else host_.ShowMessage(Tr(403, u"Error"), Tr(624, u"Invalid Automation Listening IP Address."));
  settings_.SetFailToManual(chkFailToManual->isChecked());
  // Index -1 (a rate not in the list) keeps the stored rate and only reports it.
  if (cmbBaudRate->currentIndex() >= 0) settings_.SetBaudRate(cmbBaudRate->currentText().toInt());
  else host_.ShowMessage(Tr(403, u"Error"), QStringLiteral("Invalid Baud Rate."));
  settings_.SetVPN(chkVPN->isChecked());
  settings_.SetRxLine(txtRXLineNo->value());
  settings_.SetReportFormat(cmbReportFormat->currentIndex());
  // The previous state is read before the mode is overwritten.
  const bool wasOn = settings_.GetAutomationOn();
  const int wasMode = settings_.GetAutomationMode();
  settings_.SetAutomationMode(pendingMode_);
  // The question comes when switching into TCP/IP from off or from another mode, or when turning
  // automation off from on. For example, on in serial mode then saved as TCP/IP asks, and TCP/IP
  // saved again as TCP/IP does not.
  const bool ask = (pendingMode_ == 1 && (!wasOn || wasMode != 1)) || (pendingMode_ == 0 && wasOn);
  // The service's queue cannot be cleared over the status link: monitor
  // mode does not ask.
  if (ask && !host_.MonitorMode() && host_.AskYesNo(QString(), QStringLiteral("Clear Alarm Queue?")))
    commands_.ClearAlarmQueue();
  host_.AutomationSaved();
  SetAutomationChanged(false);
  // After the settings are stored, the engine is told to refresh its configuration, and the reload
  // shows what was actually stored.
  commands_.SendConfigRefresh(true);
  LoadAutomationSheet();
  return true;
}
