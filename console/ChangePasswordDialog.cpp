/*
 * Collects a new password twice and stores it through the operator account. Editing the first
 * field empties and reshows the second, enables OK and makes it the default. Save checks, in
 * order, that the new password is non-empty, the re-entry is non-empty and the two match; only
 * then does it call ChangePassword. Each failure puts a message in the result line and keeps the
 * dialog open. Success shows a box and accepts; Cancel shows a box and rejects.
 */
#include "console/ChangePasswordDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/Texts.h"

ChangePasswordDialog::ChangePasswordDialog(OperatorAccount& account, QWidget* parent)
    : QDialog(parent), account_(account) {
  setWindowTitle(Text(220, u"Change Password"));
  password_ = new QLineEdit(this);
  reEnter_ = new QLineEdit(this);
  for (QLineEdit* edit : {password_, reEnter_}) {
    edit->setMaxLength(24);
    edit->setEchoMode(QLineEdit::Password);
  }
  password_->setToolTip(QStringLiteral("500"));
  reEnter_->setToolTip(QStringLiteral("501"));
  reEnterLabel_ = new QLabel(Text(364, u"Re-enter To Verify"), this);
  saved_ = new QLabel(this);
  saved_->setObjectName(QStringLiteral("saved"));
  saved_->hide();
  reason_ = new QLabel(this);
  reason_->setObjectName(QStringLiteral("reason"));
  reason_->setWordWrap(true);
  reason_->hide();
  ok_ = new QPushButton(Text(202, u"OK"), this);
  // OK stays disabled until the first field is edited, so an untouched dialog can only be
  // cancelled; Cancel is the default button until then.
  ok_->setEnabled(false);
  auto* cancel = new QPushButton(Text(203, u"Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  cancel->setDefault(true);
  // Any edit of the new password invalidates the verification: the second field is emptied and
  // shown again, OK becomes the default, and an earlier result line is hidden.
  connect(password_, &QLineEdit::textEdited, this, [this] {
    reEnter_->clear();
    reEnter_->show();
    reEnterLabel_->show();
    ok_->setEnabled(true);
    ok_->setDefault(true);
    saved_->hide();
  });
  // Typing in the verification field hides the last result line.
  connect(reEnter_, &QLineEdit::textEdited, saved_, &QWidget::hide);
  connect(ok_, &QPushButton::clicked, this, &ChangePasswordDialog::Save);
  connect(cancel, &QPushButton::clicked, this, [this] {
    QMessageBox::information(this, QStringLiteral("Change Password Result"),
                             Text(408, u"Password Change Cancelled."));
    reject();
  });
  auto* form = new QFormLayout;
  form->addRow(Text(363, u"New Password"), password_);
  form->addRow(reEnterLabel_, reEnter_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(reason_);
  layout->addLayout(form);
  layout->addWidget(saved_);
  layout->addLayout(buttons);
}

QString ChangePasswordDialog::SavedText() const { return saved_->text(); }

void ChangePasswordDialog::ExplainDefaultPassword() {
  setWindowTitle(Text(220, u"Change Password") + QStringLiteral(" - ") +
                 QString::fromStdU16String(account_.Name()));
  reason_->setText(QStringLiteral(
      "You logged in with the installation's default password. Choose a new password to continue."));
  reason_->show();
}

// Puts Text(id, text) into the result line below the fields, which SavedText returns.
void ChangePasswordDialog::Show(int id, const char16_t* text) {
  saved_->setText(Text(id, text));
  saved_->show();
}

void ChangePasswordDialog::Save() {
  const QString password = password_->text();
  const QString again = reEnter_->text();
  // An empty new password also hides the verification field until the first field is edited again.
  if (password.isEmpty()) {
    reEnter_->hide();
    reEnterLabel_->hide();
    Show(395, u"New Password Invalid!");
    return;
  }
  if (again.isEmpty()) {
    reEnter_->clear();
    Show(399, u"Re-Entered Password Invalid!");
    return;
  }
  if (password != again) {
    reEnter_->clear();
    Show(398, u"Re-Entered Password does not match");
    return;
  }
  reEnter_->hide();
  reEnterLabel_->hide();
  // Both fields are emptied whether or not the store succeeded, so a failed attempt needs both
  // entries typed again.
  const bool changed = account_.ChangePassword(ToU16(password).c_str());
  password_->clear();
  reEnter_->clear();
  if (!changed) {
    Show(397, u"Error Changing Password!");
    return;
  }
  QMessageBox::information(this, QStringLiteral("Change Password Result"),
                           Text(396, u"Password Change Successful!"));
  accept();
}
