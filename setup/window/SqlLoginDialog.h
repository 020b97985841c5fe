#pragma once
#include <QDialog>

#include "setup/window/SetupServices.h"

class QComboBox;
class QLineEdit;

// "Database Login": an administrator login tested on a server. OK ends the
// dialog accepted once a login test passes; after three failed tests the
// next OK ends it rejected without testing again.
class SqlLoginDialog : public QDialog {
  Q_OBJECT
 public:
  // `server` preset (and the box disabled) when not empty.
  SqlLoginDialog(SetupServices& services, const QString& server, QWidget* parent = nullptr);

  void LoginOk();  // the OK button

 private:
  SetupServices& services_;
  QComboBox* cmbServer_;
  QLineEdit* wtxtName_;
  QLineEdit* wtxtPassword_;
  int failures_ = 0;
};

// False at once for an empty server; else the dialog's outcome.
bool ShowSQLLogin(SetupServices& services, QWidget* owner, const QString& server);
