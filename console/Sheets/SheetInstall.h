#pragma once
#include <QWidget>

#include "console/Sheets/EngineCommands.h"
#include "console/Sheets/InstallKey.h"
#include "console/Sheets/InstallSettings.h"
#include "console/Sheets/RoleRules.h"
#include "console/Sheets/SheetHost.h"

class QCheckBox;
class QGroupBox;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class Ipv4PartsEdit;

// The install sheet: this receiver's role and supervision support, the
// partner's role and address, the alarm-history option and the installer
// key. The main window calls ShowSheet when it is shown and Tick on every
// 2 s tick while it is visible (the key button's state). Ports must
// outlive it.
class SheetInstall final : public QWidget {
 public:
  SheetInstall(SheetHost& host, InstallSettings& settings, InstallKeyStore& keys,
               EngineCommands& commands, bool directMode, QWidget* parent = nullptr);

  void ShowSheet();
  void Tick() { UpdateInstallKeyButton(); }
  void LoadRoles();
  // False, and nothing stored, when the partner address is not valid.
  bool SaveRoles();
  void LoadHistoryOption();
  void SaveHistoryOption();
  const RoleState& Roles() const { return roles_; }

  QPushButton* btnInstallationKey;
  QGroupBox* GroupBoxPCSRoles;
  QRadioButton* RadioButtonThisCS1;
  QRadioButton* RadioButtonThisCS2;
  QCheckBox* chkSupportSupervision;
  QPlainTextEdit* memoPrimaryIPAddress;
  QRadioButton* RadioButtonOtherCS1;
  QRadioButton* RadioButtonOtherCS2;
  QRadioButton* RadioButtonOtherCS3;
  Ipv4PartsEdit* txtIP;
  QPushButton* btnSaveRole;
  QPushButton* btnCancelRole;
  QRadioButton* AlarmHistoryOpt[3];
  QPushButton* btnSaveAlarmHistoryChanges;
  QPushButton* btnCancelAlarmHistoryChanges;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Apply(RoleEvent event);
  void ShowRoles();
  void EnableOtherIP(bool enabled);
  void SetRolesChanged(bool changed);
  void SetHistoryChanged(bool changed);
  void UpdateInstallKeyButton();

  SheetHost& host_;
  InstallSettings& settings_;
  InstallKeyStore& keys_;
  EngineCommands& commands_;
  bool direct_;
  RoleState roles_;
  int pendingHistory_ = 0;
  bool keyKnownStored_ = false;
};
