/*
 * Replaces QLineEdit typing with fixed-width overwrite. Typed printable characters are written in
 * place at the cursor and then checked against the validator. Non-printable keys keep QLineEdit's
 * handling.
 */
#include "console/Sheets/OverwriteLineEdit.h"

#include <QKeyEvent>
#include <QValidator>

void OverwriteLineEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Backspace || key == Qt::Key_Delete || event->text() == QStringLiteral(".")) {
    cursorBackward(false);
    return;
  }
  const QString typed = event->text().toUpper();
  if (typed.size() != 1 || !typed[0].isPrint()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  const int pos = cursorPosition();
  if (pos >= maxLength()) return;
  QString next = text();
  if (pos < next.size()) next[pos] = typed[0];
  else next.append(typed[0]);
  int check = pos + 1;
  // The whole candidate text is validated. An Invalid result drops the key, and the text and
  // cursor stay unchanged.
  if (validator() && validator()->validate(next, check) == QValidator::Invalid) return;
  setText(next);
  setCursorPosition(pos + 1);
  // setText does not emit textEdited, so it is emitted here to let listeners see typed changes.
  emit textEdited(next);
}
