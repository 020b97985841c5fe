#pragma once
#include <QWidget>

#include "console/Sheets/EngineCommands.h"
#include "console/Sheets/OrvalinkSettings.h"
#include "console/Sheets/SheetHost.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class OverwriteLineEdit;

// The network-service sheet: this receiver's own account with the service
// (city, CS, account, receiver and group numbers), supervision and
// old-alarm times, registration (with a PIN when asked), test alarm.
// The main window calls ShowSheet when the sheet is shown, Tick on every
// 2 s tick while it is visible (it runs the registration countdown, or
// else refreshes the registration state), and ShowRegistrationResult with
// the engine's registration result (engine mode). Ports must outlive it.
class SheetOrvalink final : public QWidget {
 public:
  SheetOrvalink(SheetHost& host, OrvalinkSettings& settings, EngineCommands& commands,
                bool directMode, int enterpriseMode, QWidget* parent = nullptr);

  void ShowSheet();
  // The choice lists (made once; renamed after a language change).
  void FillSettingCombos();
  void LoadOrvalinkSheet();
  void SaveOrvalinkSheet();
  void Tick();
  void ShowRegistrationResult(int code);
  int RegistrationCountdown() const { return countdown_; }

  QComboBox* cmbReceiverMode;
  OverwriteLineEdit* txtPCity;
  OverwriteLineEdit* txtPCSID;
  OverwriteLineEdit* txtPSubID;
  OverwriteLineEdit* txtReceiverNumber;
  OverwriteLineEdit* txtGroupNumber;
  QGroupBox* GroupOrvalinkReg;
  QLabel* lblRegistrationStatus;
  QLabel* lblConnectionStatus;
  QPushButton* btnRegister;
  QPushButton* btnSendTest;
  QGroupBox* GroupSupervision;
  QComboBox* cmbOldAlarmTime;
  QComboBox* cmbAccountSupervision;
  QPushButton* btnSaveReceiver;
  QPushButton* btnCancelOrvalinkChanges;

 private:
  void SetOrvalinkChanged(bool changed, bool reregister);
  void ShowRegistrationStatus();
  void EnableRegistrationGroup();
  void Register();
  void SendTest();
  void AskPin(const QString& prompt);
  int ReceiveMode() const;
  bool RegisteredNow() const;

  SheetHost& host_;
  OrvalinkSettings& settings_;
  EngineCommands& commands_;
  bool direct_;
  int enterprise_;
  bool loading_ = false;
  bool accountChanged_ = false;
  bool reregister_ = false;
  bool pinOpen_ = false;
  int countdown_ = 0;
  // Monitor mode: a registration result counts only once the service has
  // shown 255 (registration under way) after the command was sent.
  bool awaitingPending_ = false;
};
