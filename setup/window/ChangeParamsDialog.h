#pragma once
#include <QDialog>

#include "data/DBConnectParams.h"
#include "setup/ParamsChange.h"
#include "setup/window/SetupServices.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// "Database Connect Parameter Change": edits a working copy of the
// connection parameters. Save stores it and writes the system and user data
// sources; Test tries its login on its server; Exit ends the dialog,
// accepted when any save happened.
class ChangeParamsDialog : public QDialog {
  Q_OBJECT
 public:
  ChangeParamsDialog(SetupServices& services, const DBConnectParams& record,
                     QWidget* parent = nullptr);
  ~ChangeParamsDialog() override;

  void Save();
  void Test();
  void Exit();

 private:
  CollectResult Collect();
  void Changed();
  void PasswordEdited();
  void ServerChosen(QComboBox* box, char16_t* workingField);
  void ShowParams();

  SetupServices& services_;
  DBConnectParams loaded_, working_;
  bool changed_ = false, reentryPending_ = false, saved_ = false;
  bool showing_ = false;  // ShowParams is filling the fields
  QComboBox* cmbServer_;
  QComboBox* cmbMirrorServer_;
  QLineEdit* txtDatabase_;
  QLineEdit* txtODBCDSN_;
  QLineEdit* txtLoginName_;
  QLineEdit* txtPassword_;
  QLineEdit* txtReEnterPassword_;
  QLabel* lblReEnter_;
  QLabel* lblPasswordSaved_;
  QPushButton* btnSave_;
  QPushButton* btnExit_;
};
