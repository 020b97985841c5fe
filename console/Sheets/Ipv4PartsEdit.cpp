/*
 * Builds the four-part IPv4 editor as digit-only line edits separated by dot labels. Two hooks
 * drive it. Each part's textEdited signal reports a change and moves on after a third digit. An
 * event filter on every part handles selection on focus, the dot key and backspace. Text, SetText
 * and AllEmpty read or fill the parts directly.
 */
#include "console/Sheets/Ipv4PartsEdit.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QTimer>

Ipv4PartsEdit::Ipv4PartsEdit(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  // As wide as its four parts and dots, never spread over a wider row.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  for (int i = 0; i < 4; ++i) {
    if (i) layout->addWidget(new QLabel(QStringLiteral("."), this));
    parts_[i] = new QLineEdit(this);
    parts_[i]->setMaxLength(3);
    parts_[i]->setFixedWidth(36);
    // Only digits get in, up to three per part; an empty part is allowed.
    parts_[i]->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), parts_[i]));
    parts_[i]->installEventFilter(this);
    layout->addWidget(parts_[i]);
    // textEdited fires only for user typing, so SetText neither emits edited nor moves the focus.
    connect(parts_[i], &QLineEdit::textEdited, this, [this, i](const QString& text) {
      emit edited();
      if (i < 3 && text.size() == 3) {
        parts_[i + 1]->setFocus();
        parts_[i + 1]->selectAll();
      }
    });
  }
}

QString Ipv4PartsEdit::Text() const {
  QStringList list;
  for (QLineEdit* p : parts_) list << p->text().trimmed();
  return list.join(QLatin1Char('.'));
}

void Ipv4PartsEdit::SetText(const QString& address) {
  const QStringList list = address.split(QLatin1Char('.'));
  // A text that does not split into exactly four pieces clears all parts: "10.0.0" gives three
  // pieces and empties every box. Each kept piece is cut to three characters.
  for (int i = 0; i < 4; ++i) parts_[i]->setText(list.size() == 4 ? list[i].left(3) : QString());
}

bool Ipv4PartsEdit::AllEmpty() const {
  for (QLineEdit* p : parts_)
    if (!p->text().trimmed().isEmpty()) return false;
  return true;
}

bool Ipv4PartsEdit::eventFilter(QObject* watched, QEvent* event) {
  int i = 0;
  while (i < 4 && parts_[i] != watched) ++i;
  if (i == 4) return QWidget::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn) {
    QLineEdit* part = parts_[i];
    // Deferred to the next event-loop pass so the selection is made after the line edit has
    // finished its own focus handling.
    QTimer::singleShot(0, part, [part] { part->selectAll(); });
  } else if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->text() == QStringLiteral(".")) {
      if (i < 3) {
        parts_[i + 1]->setFocus();
        parts_[i + 1]->selectAll();
      }
      // The dot is swallowed in every part, the last one included, so it never reaches the text.
      return true;
    }
    // Only an already empty part hops back; end(false) places the cursor after the previous part's
    // text without selecting it.
    if (key->key() == Qt::Key_Backspace && i > 0 && parts_[i]->text().isEmpty()) {
      parts_[i - 1]->setFocus();
      parts_[i - 1]->end(false);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
