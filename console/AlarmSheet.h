#pragma once

class AlarmHistory;
class Beeper;
class ConsoleEngine;
class OperatorLogin;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
struct AlertMemory;

// The alarm sheet `SheetStatus`: the alarm history's grid above the new
// alarm box (the alarm waiting for the operator in manual mode, "Display
// Next", "Test", "Auto ON" and "Silence Alert") and the console's local
// alert. The widgets are `window`'s children; `window`, `engine`, `alerts`
// and `login` must outlive this. GUI thread only.
class AlarmSheet {
 public:
  AlarmSheet(QWidget& window, ConsoleEngine& engine, AlertMemory& alerts, const OperatorLogin& login)
      : window_(window), engine_(engine), alerts_(alerts), login_(login) {}
  AlarmSheet(const AlarmSheet&) = delete;
  AlarmSheet& operator=(const AlarmSheet&) = delete;

  // Builds the sheet's page (given to the window's tabs) with `history`'s
  // grid on it.
  QWidget* Build(AlarmHistory& history);
  // The alarm waiting for the operator in manual mode, copied from the
  // queue (nothing changes while its lock is busy); red "Display Next" and
  // the local alert while the automation cannot take it.
  void ShowNewAlarm();
  // "Display Next": the waiting alarm displayed, the local alert cleared.
  void DisplayNextAlarm();
  // "Auto ON" from the engine's automation mode.
  void UpdateAutoOverride();
  void ClearLocalAlert();
  // Each main-timer tick: a beep and a red "Silence Alert" while the local
  // alert is on.
  void SoundLocalAlert(Beeper& beeper);
  void ShowTestButton(bool shown);
  // "No New Alarms" (the window's preparation).
  void ResetNewAlarm();
  // The new alarm box's controls as the rights show them; "Silence Alert"
  // hidden.
  void ShowControls(bool shown);

  QLineEdit* AlarmText() const { return txtAlarms_; }
  QPushButton* DisplayNextButton() const { return btnDisplayNext_; }
  QCheckBox* AutoOverride() const { return chkAutoOverride_; }

 private:
  // "Auto ON" clicked: the automation mode restored, or manual mode and,
  // for an administrator who confirms it, the alarm queue cleared.
  void ClickedAutoOverride(bool checked);

  QWidget& window_;
  ConsoleEngine& engine_;
  AlertMemory& alerts_;
  const OperatorLogin& login_;
  QWidget* page_ = nullptr;
  QLabel* lblNewAlarm_ = nullptr;
  QLineEdit* txtAlarms_ = nullptr;
  QLineEdit* txtNewAlarmDesc_ = nullptr;
  QPushButton* btnDisplayNext_ = nullptr;
  QPushButton* btnTest_ = nullptr;
  QCheckBox* chkAutoOverride_ = nullptr;
  QPushButton* btnLocalSilence_ = nullptr;
};
