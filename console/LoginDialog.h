#pragma once
#include <QDialog>

#include "console/LoginCheck.h"

class QLabel;
class QLineEdit;
class QPushButton;

// "User Login": name (30 characters) and password (25, hidden), checked by
// LoginCheck. Accepted when the candidate logged in; rejected by Cancel,
// by OK with both fields empty, and by the OK after three failures. The
// password field is emptied after every check.
class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  LoginDialog(OperatorAccount* candidate, bool supervisor, QWidget* parent = nullptr);
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* PasswordEdit() const { return password_; }
  QPushButton* OkButton() const { return ok_; }
  QString ErrorText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Verify();

  LoginCheck check_;
  QLineEdit* name_;
  QLineEdit* password_;
  QPushButton* ok_;
  QLabel* error_;
};
