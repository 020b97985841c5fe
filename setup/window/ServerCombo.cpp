/*
 * Maps the server boxes to server names and back: entry 0, the literal "none", reads as an empty
 * name, and an empty name shows as "none". FillServerCombo must run before SelectServerCombo,
 * which relies on that first entry.
 */
#include "setup/window/ServerCombo.h"

#include <QComboBox>
#include <QLineEdit>

namespace {
const QString kNone = QStringLiteral("none");
}

void FillServerCombo(QComboBox* box) {
  box->clear();
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->lineEdit()->setMaxLength(63);
  box->addItem(kNone);
}

bool ReadServerCombo(QString& text, const QComboBox* box) {
  text = box->currentText().trimmed();
  if (text == kNone) text.clear();
  return !text.isEmpty();
}

void SelectServerCombo(const QString& text, QComboBox* box) {
  if (text.isEmpty()) {
    box->setCurrentIndex(0);
    box->setEditText(kNone);
    return;
  }
  int index = box->findText(text, Qt::MatchExactly);
  if (index < 0) {
    box->addItem(text);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}
