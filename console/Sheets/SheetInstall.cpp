/*
 * Edits three independent groups: the receiver roles (this receiver primary or secondary,
 * supervision support, and the partner's role and address), the alarm-history option, and the
 * installation-key button. Each editable group has its own Save and Cancel pair, which are enabled
 * only while that group has unsaved changes; Cancel reloads from InstallSettings. A role click
 * goes through Apply, which passes roles_ and the event to ApplyRoleRule and redraws the radios,
 * the supervision box and the partner address from the result, so roles_, not the widgets, is what
 * SaveRoles stores. Each save writes through the settings setters and then asks the engine for a
 * configuration refresh.
 */
#include "console/Sheets/SheetInstall.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "console/Sheets/AddressListMemo.h"
#include "console/Sheets/Ipv4PartsEdit.h"
#include "console/Sheets/SheetTexts.h"
#include "foundation/Checks.h"

SheetInstall::SheetInstall(SheetHost& host, InstallSettings& settings, InstallKeyStore& keys,
                           EngineCommands& commands, bool directMode, QWidget* parent)
    : QWidget(parent),
      host_(host),
      settings_(settings),
      keys_(keys),
      commands_(commands),
      direct_(directMode) {
  setWindowTitle(Tr(217, u"Install Zarn"));
  auto* layout = new QVBoxLayout(this);
  btnInstallationKey = new QPushButton(Tr(232, u"Installation Key"), this);
  layout->addWidget(btnInstallationKey, 0, Qt::AlignLeft);

  GroupBoxPCSRoles = new QGroupBox(Tr(699, u"Receiver Roles"), this);
  auto* roles = new QHBoxLayout(GroupBoxPCSRoles);
  auto* thisRole = new QGroupBox(Tr(248, u"This Zarn's Role"), GroupBoxPCSRoles);
  auto* thisLayout = new QVBoxLayout(thisRole);
  RadioButtonThisCS1 = new QRadioButton(Tr(297, u"Primary"), thisRole);
  RadioButtonThisCS2 = new QRadioButton(Tr(298, u"Secondary"), thisRole);
  chkSupportSupervision = new QCheckBox(QStringLiteral("Support Supervision"), thisRole);
  memoPrimaryIPAddress = AddressListMemo(thisRole);
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButtonThisCS1, RadioButtonThisCS2, chkSupportSupervision, memoPrimaryIPAddress})
    thisLayout->addWidget(w);
  auto* otherRole = new QGroupBox(Tr(249, u"Other Zarn's Role"), GroupBoxPCSRoles);
  auto* otherLayout = new QVBoxLayout(otherRole);
  RadioButtonOtherCS1 = new QRadioButton(Tr(299, u"Does Not Exist"), otherRole);
  RadioButtonOtherCS2 = new QRadioButton(Tr(297, u"Primary"), otherRole);
  RadioButtonOtherCS3 = new QRadioButton(Tr(298, u"Secondary"), otherRole);
  txtIP = new Ipv4PartsEdit(otherRole);
  for (QWidget* w : std::initializer_list<QWidget*>{RadioButtonOtherCS1, RadioButtonOtherCS2, RadioButtonOtherCS3})
    otherLayout->addWidget(w);
  auto* address = new QHBoxLayout;
  address->addWidget(new QLabel(Tr(276, u"IP Address:"), otherRole));
  address->addWidget(txtIP);
  address->addStretch();
  otherLayout->addLayout(address);
  roles->addWidget(thisRole);
  roles->addWidget(otherRole);
  auto* roleButtons = new QHBoxLayout;
  btnSaveRole = new QPushButton(QStringLiteral("Save"), GroupBoxPCSRoles);
  btnCancelRole = new QPushButton(Tr(203, u"Cancel"), GroupBoxPCSRoles);
  roleButtons->addWidget(btnSaveRole);
  roleButtons->addWidget(btnCancelRole);
  roleButtons->addStretch();
  otherLayout->addLayout(roleButtons);
  layout->addWidget(GroupBoxPCSRoles);
  // In direct mode the whole roles group is hidden.
  GroupBoxPCSRoles->setVisible(!directMode);

  auto* history = new QGroupBox(Tr(687, u"Alarm History"), this);
  auto* historyLayout = new QVBoxLayout(history);
  const int ids[3] = {688, 689, 690};
  const char16_t* texts[3] = {u"Save All", u"Save 90 Days", u"Do Not Save"};
  for (int i = 0; i < 3; ++i) {
    AlarmHistoryOpt[i] = new QRadioButton(Tr(ids[i], texts[i]), history);
    historyLayout->addWidget(AlarmHistoryOpt[i]);
    // The index of the clicked button is the option value that is saved.
    connect(AlarmHistoryOpt[i], &QRadioButton::clicked, this, [this, i] {
      pendingHistory_ = i;
      SetHistoryChanged(true);
    });
  }
  // The first option cannot be clicked, but LoadHistoryOption still checks it when the stored
  // value is 0.
  AlarmHistoryOpt[0]->hide();
  btnSaveAlarmHistoryChanges = new QPushButton(QStringLiteral("Save"), history);
  btnCancelAlarmHistoryChanges = new QPushButton(Tr(203, u"Cancel"), history);
  auto* historyButtons = new QHBoxLayout;
  historyButtons->addWidget(btnSaveAlarmHistoryChanges);
  historyButtons->addWidget(btnCancelAlarmHistoryChanges);
  historyButtons->addStretch();
  historyLayout->addLayout(historyButtons);
  layout->addWidget(history);
  layout->addStretch();

  for (QRadioButton* b : {RadioButtonThisCS1, RadioButtonThisCS2, RadioButtonOtherCS1,
                          RadioButtonOtherCS2, RadioButtonOtherCS3}) {
    // Filtered so that focus and presses count as role edits even before a click arrives.
    b->installEventFilter(this);
  }
  // The four parts of the partner address also mark the roles as changed when they gain focus.
  for (int i = 0; i < 4; ++i) txtIP->Part(i)->installEventFilter(this);
  connect(RadioButtonThisCS1, &QRadioButton::clicked, this, [this] { Apply(RoleEvent::kThisPrimary); });
  connect(RadioButtonThisCS2, &QRadioButton::clicked, this, [this] { Apply(RoleEvent::kThisSecondary); });
  connect(RadioButtonOtherCS1, &QRadioButton::clicked, this, [this] { Apply(RoleEvent::kOtherNone); });
  connect(RadioButtonOtherCS2, &QRadioButton::clicked, this, [this] { Apply(RoleEvent::kOtherPrimary); });
  connect(RadioButtonOtherCS3, &QRadioButton::clicked, this, [this] { Apply(RoleEvent::kOtherSecondary); });
  connect(chkSupportSupervision, &QCheckBox::clicked, this, [this](bool on) {
    roles_.supervision = on;
    SetRolesChanged(true);
  });
  connect(txtIP, &Ipv4PartsEdit::edited, this, [this] { SetRolesChanged(true); });
  connect(btnSaveRole, &QPushButton::clicked, this, [this] { SaveRoles(); });
  connect(btnCancelRole, &QPushButton::clicked, this, &SheetInstall::LoadRoles);
  connect(btnSaveAlarmHistoryChanges, &QPushButton::clicked, this, &SheetInstall::SaveHistoryOption);
  connect(btnCancelAlarmHistoryChanges, &QPushButton::clicked, this, &SheetInstall::LoadHistoryOption);
  connect(btnInstallationKey, &QPushButton::clicked, this, [this] {
    // Disabled while the key dialog runs; UpdateInstallKeyButton then decides its state again from
    // the key store.
    btnInstallationKey->setEnabled(false);
    TfrmInstallKey dialog(InstallKeyMode::kSet, keys_, host_, this);
    dialog.exec();
    btnInstallationKey->setEnabled(true);
    UpdateInstallKeyButton();
  });
  // Called here so the sheet starts filled from the stored settings.
  ShowSheet();
}

void SheetInstall::ShowSheet() {
  LoadRoles();
  UpdateInstallKeyButton();
  LoadHistoryOption();
}

void SheetInstall::LoadRoles() {
  // Without the PCS protocol the role widgets keep whatever they show, and only Save and Cancel
  // are turned off.
  if (settings_.HasPCSProtocol()) {
    roles_ = RoleState{};
    // Any stored role other than 1 is shown as secondary (2).
    roles_.thisRole = settings_.GetThisRole() == 1 ? 1 : 2;
    const int other = settings_.GetOtherCSRole();
    // otherRole indexes the three partner radios in ShowRoles, so it is kept within 0..2; any
    // other stored value becomes 0, the "does not exist" choice.
    roles_.otherRole = other == 1 || other == 2 ? other : 0;
    // A primary always supports supervision, and its box is disabled. Example: stored roles 3 and
    // 5 give thisRole 2 and otherRole 0, supervision taken from the stored flag, and the address
    // disabled.
    roles_.supervision = roles_.thisRole == 1 || settings_.GetSupervision();
    roles_.supervisionEnabled = roles_.thisRole != 1;
    roles_.addressEnabled = roles_.otherRole != 0;
    memoPrimaryIPAddress->setPlainText(QString::fromStdString(settings_.IPAddressList()));
    std::string p1, p2, p3, p4;
    // The address is replaced only when it splits into four parts; otherwise the previous text
    // stays.
    if (SplitIPAddress(settings_.GetOtherCSIP(), p1, p2, p3, p4))
      txtIP->SetText(QString::fromStdString(p1 + "." + p2 + "." + p3 + "." + p4));
    ShowRoles();
    EnableOtherIP(roles_.addressEnabled);
  }
  SetRolesChanged(false);
}

void SheetInstall::ShowRoles() {
  (roles_.thisRole == 1 ? RadioButtonThisCS1 : RadioButtonThisCS2)->setChecked(true);
  QRadioButton* other[3] = {RadioButtonOtherCS1, RadioButtonOtherCS2, RadioButtonOtherCS3};
  // Safe only while otherRole is 0, 1 or 2, as LoadRoles and ApplyRoleRule must keep it.
  other[roles_.otherRole]->setChecked(true);
  chkSupportSupervision->setChecked(roles_.supervision);
  chkSupportSupervision->setEnabled(roles_.supervisionEnabled);
}

void SheetInstall::EnableOtherIP(bool enabled) {
  txtIP->setEnabled(enabled);
  // A disabled address shows all 255s, which SaveRoles accepts only when there is no partner.
  if (!enabled) txtIP->SetText(QStringLiteral("255.255.255.255"));
}

void SheetInstall::Apply(RoleEvent event) {
  // The rule decides every dependent field; this method only redraws and marks the roles as
  // changed.
  roles_ = ApplyRoleRule(roles_, event);
  ShowRoles();
  EnableOtherIP(roles_.addressEnabled);
  SetRolesChanged(true);
}

bool SheetInstall::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::FocusIn) {
    // Gaining focus on one of these radios applies its rule as a click would; focus on the first
    // radio or an address part only marks a change.
    if (watched == RadioButtonThisCS2) Apply(RoleEvent::kThisSecondary);
    else if (watched == RadioButtonOtherCS1) Apply(RoleEvent::kOtherNone);
    else if (watched == RadioButtonOtherCS2) Apply(RoleEvent::kOtherPrimary);
    else if (watched == RadioButtonOtherCS3) Apply(RoleEvent::kOtherSecondary);
    else SetRolesChanged(true);
  } else if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress) &&
             qobject_cast<QRadioButton*>(watched)) {
    SetRolesChanged(true);
  }
  // Events are never swallowed; the watched widgets still receive them.
  return QWidget::eventFilter(watched, event);
}

void SheetInstall::SetRolesChanged(bool changed) {
  btnSaveRole->setEnabled(changed);
  btnCancelRole->setEnabled(changed);
}

bool SheetInstall::SaveRoles() {
  // The address is checked before anything is stored, so a refused address
  // never leaves half of the roles saved.
  const std::string address = txtIP->Text().toStdString().substr(0, 16);
  const bool none = roles_.otherRole == 0;
  if (!(none && address == "255.255.255.255") && !IsValidIPAddress(address.c_str())) {
    host_.ShowMessage(Tr(403, u"Error"), Tr(624, u"Invalid IP Address."));
    return false;
  }
  settings_.SetSupervision(roles_.supervision);
  settings_.SetThisRole(roles_.thisRole);
  settings_.SetOtherRole(roles_.otherRole);
  settings_.SetOtherIP(address);
  // Reloading shows what the settings kept and disables Save and Cancel before the refresh is
  // requested.
  LoadRoles();
  commands_.SendConfigRefresh(true);
  return true;
}

void SheetInstall::UpdateInstallKeyButton() {
  // The button is shown only with the PCS protocol and no shared cipher, and it is always disabled
  // in direct mode.
  const bool usable = settings_.HasPCSProtocol() && !settings_.SharedCipher();
  btnInstallationKey->setVisible(usable);
  if (!usable || direct_) {
    btnInstallationKey->setEnabled(false);
    return;
  }
  // The flag latches: once the store reports the button should not be enabled, the store is not
  // asked again and the button stays disabled for the sheet's life.
  if (!keyKnownStored_) keyKnownStored_ = !InstallKeyButtonEnabled(keys_);
  btnInstallationKey->setEnabled(!keyKnownStored_);
}

void SheetInstall::LoadHistoryOption() {
  // Without a central station the option reads as 0.
  const int option = settings_.HasCentralStation() ? settings_.GetHistorySave() : 0;
  // The value indexes AlarmHistoryOpt, so anything outside 0..2 is shown as 0.
  pendingHistory_ = option >= 0 && option <= 2 ? option : 0;
  AlarmHistoryOpt[pendingHistory_]->setChecked(true);
  SetHistoryChanged(false);
}

void SheetInstall::SetHistoryChanged(bool changed) {
  btnSaveAlarmHistoryChanges->setEnabled(changed);
  btnCancelAlarmHistoryChanges->setEnabled(changed);
}

void SheetInstall::SaveHistoryOption() {
  // Stores the last clicked option, without reading the widgets again.
  settings_.SetHistorySave(pendingHistory_);
  SetHistoryChanged(false);
  commands_.SendConfigRefresh(true);
}
