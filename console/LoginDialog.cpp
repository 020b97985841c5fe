/*
 * Builds the login dialog and passes each press of OK to its LoginCheck. The verdict becomes
 * accept, reject or a red error line. The attempt count lives in check_, so it covers every OK of
 * one dialog. When the picture file exists, it is painted under the widgets on each repaint.
 */
#include "console/LoginDialog.h"

#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/Colors.h"
#include "console/Texts.h"
#include "foundation/Product.h"

namespace {

QString ProductName() {
  const Product* product = gpProduct;
  // Falls back to a fixed name when no product is set.
  return product != nullptr ? FromUtf16(product->ProductName()) : QStringLiteral("ZarnPC");
}

// The picture drawn under the dialog's texts, when the program folder has it.
QString PicturePath() { return QString::fromStdString(GetAppFolder()) + QStringLiteral("orvalinklogin.bmp"); }

}  // namespace

LoginDialog::LoginDialog(OperatorAccount* candidate, bool supervisor, QWidget* parent)
    : QDialog(parent), check_(candidate, supervisor) {
  setWindowTitle(ProductName() + QStringLiteral(" ") + Text(0, u"User Login"));
  // Only the first 10 characters of the product name go into the welcome line.
  auto* welcome = new QLabel(QStringLiteral("Welcome to %1.").arg(ProductName().left(10)), this);
  auto* please = new QLabel(Text(334, u"Please login."), this);
  for (QLabel* label : {welcome, please}) {
    label->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(toQColor(kPanelColor).name()));
  }
  name_ = new QLineEdit(this);
  // The field limits match the 30 and 25 characters that LoginCheck keeps.
  name_->setMaxLength(30);
  name_->setToolTip(QStringLiteral("487"));
  password_ = new QLineEdit(this);
  password_->setMaxLength(25);
  password_->setEchoMode(QLineEdit::Password);
  password_->setToolTip(QStringLiteral("488"));
  error_ = new QLabel(this);
  error_->setStyleSheet(QStringLiteral("color: red;"));
  error_->hide();
  ok_ = new QPushButton(Text(202, u"OK"), this);
  ok_->setDefault(true);
  auto* cancel = new QPushButton(Text(203, u"Cancel"), this);
  // OK goes through Verify; Cancel rejects directly, with no check and no count.
  connect(ok_, &QPushButton::clicked, this, &LoginDialog::Verify);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* form = new QFormLayout;
  form->addRow(Text(279, u"User Name"), name_);
  form->addRow(Text(282, u"Password"), password_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(welcome);
  layout->addWidget(please);
  layout->addLayout(form);
  layout->addWidget(error_);
  layout->addLayout(buttons);
}

QString LoginDialog::ErrorText() const { return error_->text(); }

void LoginDialog::Verify() {
  const LoginCheck::Verdict verdict = check_.Verify(ToU16(name_->text()), ToU16(password_->text()));
  // The field is cleared before the verdict is acted on, so every outcome leaves it empty.
  password_->clear();
  switch (verdict.outcome) {
    case LoginCheck::Outcome::kAccepted: accept(); return;
    case LoginCheck::Outcome::kRejected: reject(); return;
    case LoginCheck::Outcome::kStay:
      // The error text goes through Text with the verdict's id and English message, like the
      // dialog's other captions.
      error_->setText(Text(verdict.messageId, verdict.message.c_str()));
      error_->show();
      return;
  }
}

void LoginDialog::paintEvent(QPaintEvent* event) {
  // The file is checked and loaded again on every paint; without it, only the normal dialog is
  // painted.
  if (QFile::exists(PicturePath())) {
    QPainter painter(this);
    // The picture is stretched over the whole dialog before the base class paints on top of it.
    painter.drawPixmap(rect(), QPixmap(PicturePath()));
  }
  QDialog::paintEvent(event);
}
