/*
 * Supplies the Qt message box and password question behind IMessages, and the two text conversions
 * the windows use.
 */
#include "setup/window/SetupServices.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

void QtMessages::Show(QWidget* owner, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
  if (!owner) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.exec();
}

bool QtMessages::AskPassword(QWidget* owner, QString& password) {
  bool ok = false;
  const QString entry = QInputDialog::getText(
      owner, QStringLiteral("Database Password"),
      QStringLiteral("Password of the receiver's database login (the shipped default is offered):"),
      QLineEdit::Password, password, &ok);
  // The offered password is replaced only on OK, and an accepted empty entry still counts as no
  // answer.
  if (ok) password = entry;
  return ok && !entry.isEmpty();
}

// Both sides are UTF-16, so these conversions copy code units one for one, zero units included,
// with no decoding.
QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                        static_cast<std::size_t>(text.size()));
}
