/*
 * Builds and runs the sheet for this receiver's own service account. The constructor lays out the
 * fields, wires every edit and combo to SetOrvalinkChanged behind the loading_ guard, and loads
 * the stored values. In monitor mode the receive mode, registration and link state come from the
 * host's last service status, and actions go out as status commands; otherwise they go through
 * settings_. Save writes the account only when an account field was edited, then always stores
 * supervision, old-alarm time and receive mode and asks for a configuration refresh. Register
 * starts a countdown that Tick runs down, resending or polling until a result arrives or the count
 * ends.
 */
#include "console/Sheets/SheetOrvalink.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cstdio>

#include "console/Sheets/FieldWidth.h"
#include "console/Sheets/OverwriteLineEdit.h"
#include "console/Sheets/SheetAccountManagement.h"
#include "console/Sheets/SheetTexts.h"

namespace {

// Length of a registration attempt in Tick calls; at the main window's 2 s tick this is 80 s.
constexpr int kCountdownTicks = 40;
// OVLKREGRESULT value meaning a registration is under way; Tick never reports it as a result.
constexpr int kPendingResult = 255;

// Stored supervision times in the same order as the cmbAccountSupervision items made in
// FillSettingCombos, so a combo index converts to a setting and back; reordering one list without
// the other mislabels the stored value.
constexpr LinkTime kSupervision[8] = {{24, 0, 0}, {1, 0, 0}, {0, 5, 0}, {0, 3, 0},
                                      {0, 1, 0},  {0, 1, 1}, {0, 1, 2}, {65535, 255, 255}};
// Stored old-alarm times, one per cmbOldAlarmTime item, in the same order.
constexpr LinkTime kOldAlarm[9] = {{0, 10, 0}, {0, 15, 0}, {0, 30, 0}, {1, 0, 0}, {2, 0, 0},
                                   {4, 0, 0},  {8, 0, 0},  {12, 0, 0}, {24, 0, 0}};

// A line edit limited to `length` characters whose validator, owned by the edit, rejects any
// character outside `pattern`.
OverwriteLineEdit* Field(QWidget* parent, int length, const char* pattern) {
  auto* edit = new OverwriteLineEdit(parent);
  edit->setMaxLength(length);
  edit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QString::fromLatin1(pattern)), edit));
  return edit;
}

// Index of the first entry equal to `t`, or 0 when none matches, so a stored time not in the list
// shows as the first item and is saved back as that item.
template <std::size_t N>
int IndexOf(const LinkTime (&list)[N], const LinkTime& t) {
  for (std::size_t i = 0; i < N; ++i)
    if (list[i] == t) return static_cast<int>(i);
  return 0;
}

// Sets the label's text and one of two fixed styles, chosen by `good`.
void Paint(QLabel* label, const QString& text, bool good) {
  label->setText(text);
  label->setStyleSheet(good ? QStringLiteral("background:#008000;color:white;padding:0 12px")
                            : QStringLiteral("background:#ff0000;color:white;padding:0 12px"));
}

}  // namespace

SheetOrvalink::SheetOrvalink(SheetHost& host, OrvalinkSettings& settings, EngineCommands& commands,
                             bool directMode, int enterpriseMode, QWidget* parent)
    : QWidget(parent),
      host_(host),
      settings_(settings),
      commands_(commands),
      direct_(directMode),
      enterprise_(enterpriseMode) {
  setWindowTitle(Tr(216, u"Orvalink Subscriber Info"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  cmbReceiverMode = new QComboBox(this);
  cmbReceiverMode->setEnabled(false);
  // Enterprise mode 2 uses a ten-character account and hides the city, CS, receiver and group
  // rows.
  const bool ten = enterpriseMode == 2;
  // City and CS take three hex digits in direct mode, two otherwise.
  txtPCity = Field(this, direct_ ? 3 : 2, "[0-9A-Fa-f]*");
  txtPCSID = Field(this, direct_ ? 3 : 2, "[0-9A-Fa-f]*");
  // In the ten-character form the validator accepts hex digits except A and a.
  txtPSubID = Field(this, ten ? 10 : 4, ten ? "[0-9B-Fb-f]*" : "[0-9A-Fa-f]*");
  txtReceiverNumber = Field(this, 2, "[0-9]*");
  txtGroupNumber = Field(this, 3, "[0-9]*");
  // Each field as wide as what it holds; the ten-digit account 130 pixels.
  for (QLineEdit* e : {static_cast<QLineEdit*>(txtPCity), static_cast<QLineEdit*>(txtPCSID),
                       static_cast<QLineEdit*>(txtPSubID), static_cast<QLineEdit*>(txtReceiverNumber),
                       static_cast<QLineEdit*>(txtGroupNumber)}) {
    FitToCharacters(*e, e->maxLength());
  }
  // Overrides the width FitToCharacters gave the ten-character field.
  if (ten) txtPSubID->setFixedWidth(130);
  form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  form->addRow(Tr(260, u"Receive Alarms From:"), cmbReceiverMode);
  form->addRow(Tr(283, u"City ID"), txtPCity);
  form->addRow(Tr(284, u"CS ID"), txtPCSID);
  form->addRow(Tr(295, u"Subscriber ID"), txtPSubID);
  form->addRow(Tr(644, u"Virtual SubSystem"), txtReceiverNumber);
  form->addRow(Tr(645, u"Virtual Group"), txtGroupNumber);
  // Hides the field together with its form label so no empty label row remains.
  for (QWidget* w : {static_cast<QWidget*>(txtPCity), static_cast<QWidget*>(txtPCSID),
                     static_cast<QWidget*>(txtReceiverNumber), static_cast<QWidget*>(txtGroupNumber)}) {
    w->setVisible(!ten);
    if (QWidget* label = form->labelForField(w)) label->setVisible(!ten);
  }
  layout->addLayout(form);

  GroupOrvalinkReg = new QGroupBox(this);
  auto* reg = new QHBoxLayout(GroupOrvalinkReg);
  lblRegistrationStatus = new QLabel(GroupOrvalinkReg);
  lblConnectionStatus = new QLabel(GroupOrvalinkReg);
  btnRegister = new QPushButton(Tr(229, u"Register"), GroupOrvalinkReg);
  btnSendTest = new QPushButton(Tr(230, u"Send Test Alarm"), GroupOrvalinkReg);
  // The two state labels: their text centred on two lines' height, not
  // stretched over the whole group.
  for (QLabel* label : {lblRegistrationStatus, lblConnectionStatus}) {
    label->setAlignment(Qt::AlignCenter);
    label->setFixedHeight(2 * label->fontMetrics().height() + 8);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{lblRegistrationStatus, lblConnectionStatus, btnRegister, btnSendTest})
    reg->addWidget(w);
  reg->addStretch();
  layout->addWidget(GroupOrvalinkReg);

  GroupSupervision = new QGroupBox(Tr(247, u"Supervision Options"), this);
  auto* supv = new QFormLayout(GroupSupervision);
  supv->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
  cmbOldAlarmTime = new QComboBox(GroupSupervision);
  cmbAccountSupervision = new QComboBox(GroupSupervision);
  FillSettingCombos();
  supv->addRow(Tr(280, u"Old Alarm Time"), cmbOldAlarmTime);
  supv->addRow(Tr(261, u"Account Supervision"), cmbAccountSupervision);
  layout->addWidget(GroupSupervision);

  auto* buttons = new QHBoxLayout;
  btnSaveReceiver = new QPushButton(QStringLiteral("Save"), this);
  btnCancelOrvalinkChanges = new QPushButton(Tr(203, u"Cancel"), this);
  buttons->addWidget(btnSaveReceiver);
  buttons->addWidget(btnCancelOrvalinkChanges);
  buttons->addStretch();
  layout->addLayout(buttons);
  layout->addStretch();

  // The supervisor role never sees the receive mode, registration or supervision controls;
  // EnableRegistrationGroup keeps both groups hidden for this role on every later call.
  if (host.SupervisorRole()) {
    cmbReceiverMode->hide();
    GroupOrvalinkReg->hide();
    GroupSupervision->hide();
  }
  // Editing city, CS or account marks the account changed and also requests an unregister at the
  // next save in monitor mode.
  for (QLineEdit* e : {static_cast<QLineEdit*>(txtPCity), static_cast<QLineEdit*>(txtPCSID),
                       static_cast<QLineEdit*>(txtPSubID)}) {
    connect(e, &QLineEdit::textEdited, this, [this] {
      if (loading_) return;
      accountChanged_ = true;
      SetOrvalinkChanged(true, true);
    });
  }
  // Receiver and group numbers are saved with the account but do not request an unregister.
  for (QLineEdit* e : {static_cast<QLineEdit*>(txtReceiverNumber), static_cast<QLineEdit*>(txtGroupNumber)}) {
    connect(e, &QLineEdit::textEdited, this, [this] {
      if (loading_) return;
      accountChanged_ = true;
      SetOrvalinkChanged(true, false);
    });
  }
  // A supervision change requests an unregister; an old-alarm change does not.
  connect(cmbAccountSupervision, &QComboBox::currentIndexChanged, this,
          [this] { if (!loading_) SetOrvalinkChanged(true, true); });
  connect(cmbOldAlarmTime, &QComboBox::currentIndexChanged, this,
          [this] { if (!loading_) SetOrvalinkChanged(true, false); });
  connect(btnSaveReceiver, &QPushButton::clicked, this, &SheetOrvalink::SaveOrvalinkSheet);
  connect(btnCancelOrvalinkChanges, &QPushButton::clicked, this, &SheetOrvalink::LoadOrvalinkSheet);
  connect(btnRegister, &QPushButton::clicked, this, &SheetOrvalink::Register);
  connect(btnSendTest, &QPushButton::clicked, this, &SheetOrvalink::SendTest);
  // Runs after the connections; loading_ keeps the values it sets from marking the sheet changed.
  LoadOrvalinkSheet();
}

// The host's view of the engine when monitoring, the local setting otherwise; LoadOrvalinkSheet
// maps values outside 0 to 2 to item 0.
int SheetOrvalink::ReceiveMode() const {
  if (host_.MonitorMode()) return host_.LastServiceStatus().CSRECEIVER;
  return settings_.GetReceiveMode();
}

bool SheetOrvalink::RegisteredNow() const {
  if (host_.MonitorMode()) return host_.LastServiceStatus().OVLKREG != 0;
  return settings_.Registered();
}

void SheetOrvalink::FillSettingCombos() {
  SetComboTexts(cmbReceiverMode, {Tr(310, u"Private LAN"), Tr(311, u"Private LAN and Orvalink"), Tr(749, u"Orvalink")});
  const QString minutes = Tr(307, u"Minutes"), hour = Tr(305, u"Hour"), hours = Tr(304, u"Hours");
  SetComboTexts(cmbOldAlarmTime, {"10 " + minutes, "15 " + minutes, "30 " + minutes, "1 " + hour, "2 " + hours,
                                  "4 " + hours, "8 " + hours, "12 " + hours, "24 " + hours});
  SetComboTexts(cmbAccountSupervision, {Tr(631, u"24 Hours"), Tr(630, u"1 Hour"), Tr(632, u"US UL Line 6  Min"),
                                        Tr(628, u"CN UL Line Lvl 3"), Tr(629, u"US UL Line 90 Sec"),
                                        Tr(627, u"CN UL Line Lvl 4"), Tr(626, u"CN UL Line Lvl 5"),
                                        Tr(306, u"None")});
}

// Clears any unregister request left from edits made before the sheet was hidden, since Cancel
// alone does not clear it.
void SheetOrvalink::ShowSheet() {
  LoadOrvalinkSheet();
  reregister_ = false;
}

void SheetOrvalink::LoadOrvalinkSheet() {
  loading_ = true;
  lblRegistrationStatus->clear();
  const int mode = ReceiveMode();
  // Example: a stored mode of 5 shows item 0.
  cmbReceiverMode->setCurrentIndex(mode >= 0 && mode <= 2 ? mode : 0);
  // Without a link the account fields and combos keep whatever they showed before.
  if (settings_.HasLink()) {
    const OwnAccountTexts t = FormatOwnAccount(settings_.Identity(), direct_, enterprise_);
    txtPCity->setText(QString::fromStdString(t.city));
    txtPCSID->setText(QString::fromStdString(t.cs));
    txtPSubID->setText(QString::fromStdString(t.account));
    txtReceiverNumber->setText(QString::fromStdString(t.receiverNumber));
    txtGroupNumber->setText(QString::fromStdString(t.groupNumber));
    cmbAccountSupervision->setCurrentIndex(IndexOf(kSupervision, settings_.GetSupvOpen()));
    cmbOldAlarmTime->setCurrentIndex(IndexOf(kOldAlarm, settings_.GetOldAlarm()));
  }
  EnableRegistrationGroup();
  ShowRegistrationStatus();
  const ServiceStatus status = host_.LastServiceStatus();
  // Monitor mode needs both the registration flag and bit mask 16 of CSOVLKIP; otherwise both
  // local registration and link state.
  const bool up = host_.MonitorMode() ? status.OVLKREG != 0 && (status.CSOVLKIP & 16) != 0
                                      : settings_.Registered() && settings_.LinkUp();
  // In mode 0 the connection label is not repainted and keeps its previous text.
  if (mode != 0) Paint(lblConnectionStatus, up ? Tr(268, u"IP Connection OK") : Tr(266, u"IP Offline"), up);
  // A reload discards unsaved account edits, so Save will not write them; reregister_ is left as
  // it is.
  accountChanged_ = false;
  loading_ = false;
  btnSaveReceiver->setEnabled(false);
  btnCancelOrvalinkChanges->setEnabled(false);
}

// The unregister request is sticky: only Save and ShowSheet clear it, and a later change with
// `reregister` false does not undo it.
void SheetOrvalink::SetOrvalinkChanged(bool changed, bool reregister) {
  btnSaveReceiver->setEnabled(changed);
  btnCancelOrvalinkChanges->setEnabled(changed);
  if (reregister) reregister_ = true;
}

// Both groups are disabled and hidden in receive mode 0 and for the supervisor role.
void SheetOrvalink::EnableRegistrationGroup() {
  const bool on = ReceiveMode() != 0;
  for (QGroupBox* g : {GroupOrvalinkReg, GroupSupervision}) {
    g->setEnabled(on);
    g->setVisible(on && !host_.SupervisorRole());
    EnableGroupChildren(g);
  }
}

// Re-enables Register and Send Test after a countdown or test and repaints the state; in mode 0
// those buttons are left as they are and only the groups are switched off.
void SheetOrvalink::ShowRegistrationStatus() {
  if (ReceiveMode() != 0) {
    btnRegister->setEnabled(true);
    btnSendTest->setEnabled(true);
    const bool registered = RegisteredNow();
    Paint(lblRegistrationStatus, registered ? Tr(296, u"Registered") : Tr(302, u"Not Registered"),
          registered);
    btnRegister->setText(registered ? Tr(254, u"Re-Register") : Tr(253, u"Please Register"));
  }
  EnableRegistrationGroup();
}

// Save and Cancel stay disabled until the next edit, whether or not the account is stored.
void SheetOrvalink::SaveOrvalinkSheet() {
  btnSaveReceiver->setEnabled(false);
  btnCancelOrvalinkChanges->setEnabled(false);
  if (accountChanged_) {
    OwnAccountTexts t;
    t.city = txtPCity->text().trimmed().toStdString();
    t.cs = txtPCSID->text().trimmed().toStdString();
    t.account = txtPSubID->text().trimmed().toStdString();
    t.receiverNumber = txtReceiverNumber->text().trimmed().toStdString();
    t.groupNumber = txtGroupNumber->text().trimmed().toStdString();
    const OwnAccount a = ParseOwnAccount(t, direct_, enterprise_);
    // With the database offline no registration is attempted and the account counts as stored, so
    // it is kept only in settings_.
    const int result = host_.DatabaseOnline() ? settings_.RegSite(a) : 0;
    // Result 4 is reported as an account already in use; any other nonzero result as a save error.
    // In both cases accountChanged_ stays true.
    if (result != 0) {
      host_.ShowMessage(QStringLiteral("Account Change"),
                        result == 4 ? QStringLiteral("Account Number Already in Use.")
                                    : QStringLiteral("Error Saving Account Number"));
    } else {
      accountChanged_ = false;
      settings_.SetIdentity(a);
      host_.SetCurrentCity(a.city);
      host_.SetCurrentCS(a.cs);
    }
  }
  // Read before a reload puts the stored choices back.
  const int supervision = cmbAccountSupervision->currentIndex();
  const int oldAlarm = cmbOldAlarmTime->currentIndex();
  const int receiveMode = cmbReceiverMode->currentIndex();
  // Runs only after a failed account save, putting the stored account back on screen; the
  // supervision, old-alarm and mode choices read above are still stored below.
  if (accountChanged_) LoadOrvalinkSheet();
  // An index outside the list, such as -1 for an empty combo, stores the first entry.
  settings_.SetSupvOpen(kSupervision[supervision >= 0 && supervision < 8 ? supervision : 0]);
  settings_.SetOldAlarm(kOldAlarm[oldAlarm >= 0 && oldAlarm < 9 ? oldAlarm : 0]);
  settings_.SetReceiveMode(receiveMode);
  // The unregister command goes out only when monitoring; the request is dropped in either case.
  if (host_.MonitorMode() && reregister_) {
    static const char kText[] = "CMD=OVLUNREGISTER;";
    host_.SendStatusCommand(kText, sizeof kText);
  }
  reregister_ = false;
  commands_.SendConfigRefresh(true);
  EnableRegistrationGroup();
  ShowRegistrationStatus();
}

// Starts a registration attempt and the countdown Tick runs; the label text changes but keeps its
// previous style.
void SheetOrvalink::Register() {
  lblRegistrationStatus->setText(Tr(300, u"Registration Pending"));
  if (host_.MonitorMode()) {
    static const char kText[] = "CMD=OVLREGISTER;";
    if (host_.SendStatusCommand(kText, sizeof kText - 1)) {
      // The command's own reply shows 255; an older reply may still show
      // the last result, which must not count.
      awaitingPending_ = host_.LastServiceStatus().OVLKREGRESULT != kPendingResult;
    }
  } else {
    settings_.SendRegistration();
  }
  // Both buttons stay disabled until ShowRegistrationStatus runs, which Tick does once the
  // countdown is 0.
  btnRegister->setEnabled(false);
  btnSendTest->setEnabled(false);
  countdown_ = kCountdownTicks;
}

// Sends a test alarm; the buttons come back on the next Tick that finds no countdown running.
void SheetOrvalink::SendTest() {
  btnSendTest->setText(Tr(341, u"Sending Test..."));
  if (host_.MonitorMode()) {
    static const char kText[] = "CMD=OVLTEST;";
    host_.SendStatusCommand(kText, sizeof kText - 1);
  } else {
    settings_.SendTestAlarm();
  }
  btnRegister->setEnabled(false);
  btnSendTest->setEnabled(false);
}

void SheetOrvalink::Tick() {
  // With no countdown running, each tick only refreshes the registration state and re-enables the
  // buttons.
  if (countdown_ <= 0) {
    ShowRegistrationStatus();
    return;
  }
  --countdown_;
  if (host_.MonitorMode()) {
    const int result = host_.LastServiceStatus().OVLKREGRESULT;
    // While waiting for the service to show 255, no result is read and every tick passes.
    if (awaitingPending_) {
      if (result == kPendingResult) awaitingPending_ = false;
      return;
    }
    // Checked only on even counts, so every second tick. Example: from 40 the counts after
    // decrement run 39 to 0, and a result is read at 38, 36 and so on down to 0.
    if (countdown_ % 2 == 0 && result != kPendingResult) ShowRegistrationResult(result);
  } else if (countdown_ % 2 == 0) {
    settings_.SendRegistration();
  }
}

// Ends the countdown so the next Tick restores the buttons and repaints the state.
void SheetOrvalink::ShowRegistrationResult(int code) {
  countdown_ = 0;
  awaitingPending_ = false;
  const RegistrationAction action = ActionForResult(code);
  // A message id of 0 means the result has no message.
  if (action.messageId) host_.ShowMessage(QStringLiteral("Orvalink"), Tr(action.messageId, action.message));
  if (action.pinEntry) AskPin(action.promptId ? Tr(action.promptId, action.prompt) : QString());
}

// Reads a PIN for a registration that asked for one, then registers again with it.
void SheetOrvalink::AskPin(const QString& prompt) {
  // A call while the prompt is still open returns at once, so only one prompt is shown.
  if (pinOpen_) return;
  pinOpen_ = true;
  QString answer;
  const bool ok = host_.AskSecret(QStringLiteral("Registration"), prompt, answer);
  pinOpen_ = false;
  if (!ok) return;
  std::uint16_t pin = 0;
  std::string text = answer.trimmed().toStdString();
  // The typed PIN is overwritten in each copy once it has been parsed.
  answer.fill(QLatin1Char(' '));
  const int check = ParsePin(text, pin);
  std::fill(text.begin(), text.end(), ' ');
  // ParsePin's codes 729 and 730 double as the message ids shown; any other nonzero code ends the
  // call with no message.
  if (check == 729) host_.ShowMessage(QStringLiteral("Orvalink"), Tr(729, u"Invalid Pin#"));
  if (check == 730) host_.ShowMessage(QStringLiteral("Orvalink"), Tr(730, u"Invalid Pin# Length"));
  if (check != 0) return;
  // Monitor mode hands the PIN to the engine in a status command and registers only if that
  // command was sent.
  if (host_.MonitorMode()) {
    char command[32];
    const int n = std::snprintf(command, sizeof command, "CMD=OVLSETPIN(%u);", static_cast<unsigned>(pin));
    const bool sent = host_.SendStatusCommand(command, n);
    // Clears the command text, which holds the PIN, whether or not it was sent.
    std::fill(command, command + sizeof command, '\0');
    if (sent) Register();
    return;
  }
  // Locally the PIN goes to settings_ before the registration is sent.
  settings_.SetPIN(pin);
  Register();
}
