#include "console/Sheets/AddressListMemo.h"

#include <QFontMetrics>
#include <QStyle>

QPlainTextEdit* AddressListMemo(QWidget* parent) {
  auto* memo = new QPlainTextEdit(parent);
  memo->setReadOnly(true);
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // No address is wider than the memo: only a list longer than four lines
  // scrolls, up and down.
  memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QFontMetrics metrics(memo->font());
  // The text's margins, the frame and room for the vertical scroll bar.
  const int margins = 2 * (memo->frameWidth() + static_cast<int>(memo->document()->documentMargin())) + 4;
  const int scrollBar = memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memo);
  memo->setFixedSize(metrics.horizontalAdvance(QStringLiteral("255.255.255.255")) + margins + scrollBar,
                     4 * metrics.lineSpacing() + margins);
  // Fixed both ways, so that the group holding it does not grow with the
  // sheet and spread its rows.
  memo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return memo;
}
