#pragma once
#include <QDialog>

#include "console/OperatorAccount.h"

class QLabel;
class QLineEdit;
class QPushButton;

// "Change Password": the new password twice (24 characters each, hidden).
// Accepted once OperatorAccount::ChangePassword succeeded.
class ChangePasswordDialog : public QDialog {
  Q_OBJECT
 public:
  ChangePasswordDialog(OperatorAccount& account, QWidget* parent = nullptr);
  QLineEdit* PasswordEdit() const { return password_; }
  QLineEdit* ReEnterEdit() const { return reEnter_; }
  QPushButton* OkButton() const { return ok_; }
  QString SavedText() const;
  // For the change that a log-in with the default password requires: a line
  // above the fields says why, and the caption names the operator.
  void ExplainDefaultPassword();

 private:
  void Save();
  void Show(int id, const char16_t* text);

  OperatorAccount& account_;
  QLineEdit* password_;
  QLineEdit* reEnter_;
  QLabel* reEnterLabel_;
  QLabel* saved_;
  QLabel* reason_;
  QPushButton* ok_;
};
