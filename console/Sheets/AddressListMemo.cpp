#include "console/Sheets/AddressListMemo.h"

#include <QFontMetrics>

QPlainTextEdit* AddressListMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  const QFontMetrics metrics(memo->font());
  // The text's margins, the frame and room for the vertical scroll bar.
  const int margins = 2 * (memo->frameWidth() + static_cast<int>(memo->document()->documentMargin())) + 4;
  memo->setFixedSize(metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) + margins + 20,
                     4 * metrics.lineSpacing() + margins);
  return memo;
}
