#pragma once
#include <QWidget>

#include "console/Sheets/AutomationSettings.h"
#include "console/Sheets/EngineCommands.h"
#include "console/Sheets/SheetHost.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The automation sheet: mode, baud rate, automation server port and
// address, fail to manual, receiver line, VPN and report format. Loaded
// from the engine objects; a change enables Save and Cancel; Save checks,
// writes through the setters and asks for the configuration refresh;
// Cancel loads again. The main window calls LoadAutomationSheet when the
// sheet is shown. Every port must outlive the sheet.
class SheetAutomation final : public QWidget {
 public:
  SheetAutomation(SheetHost& host, AutomationSettings& settings, EngineCommands& commands,
                  int enterpriseMode, QWidget* parent = nullptr);

  void LoadAutomationSheet();
  // After a language change: the mode captions and the report formats in
  // the new language.
  void ShowAutomationModeCaptions();
  void FillSettingCombos();
  // False when nothing was stored (an invalid port).
  bool SaveAutomationSheet();

  QRadioButton* AutoOpt[3];
  QComboBox* cmbBaudRate;
  QLineEdit* txtMASIP;
  QLineEdit* txtMASServerPort;
  QCheckBox* chkMASServerIPSpec;
  QLineEdit* txtMASServerIP;
  QCheckBox* chkFailToManual;
  QLabel* lblAutoTCPWarn;
  QSpinBox* txtRXLineNo;
  QCheckBox* chkVPN;
  QComboBox* cmbReportFormat;
  QPushButton* btnAutoSendTest;
  QPushButton* btnSaveAutoChanges;
  QPushButton* btnCancelAutoChanges;
  QGroupBox* GroupBoxMAS;
  QGroupBox* GroupBoxQuarvel;

 private:
  void SelectAutomationMode(int mode);
  void SetAutomationChanged(bool changed);

  SheetHost& host_;
  AutomationSettings& settings_;
  EngineCommands& commands_;
  int enterpriseMode_;
  int pendingMode_ = 0;
  bool loading_ = false;
};
