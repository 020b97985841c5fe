/*
 * Sizes line edits to a text. It measures the text with the edit's font and adds the text margins.
 * The style then adds the frame, and the resulting width is fixed.
 */
#include "console/Sheets/FieldWidth.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// The margin QLineEdit keeps on each side of its text.
constexpr int kTextMargin = 2;

}  // namespace

void FitToCharacters(QLineEdit& edit, int characters) {
  // 'W' stands for the widest letter: 4 characters are measured as "WWWW".
  FitToText(edit, QString(characters, QLatin1Char('W')));
}

void FitToText(QLineEdit& edit, const QString& shown) {
  const QFontMetrics metrics(edit.font());
  const QMargins margins = edit.textMargins();
  const QSize text(metrics.horizontalAdvance(shown) + 2 * kTextMargin +
                       margins.left() + margins.right() + 1,  // the cursor after the last letter
                   metrics.height());
  QStyleOptionFrame option;
  option.initFrom(&edit);
  // The frame width is asked of the style only when the edit draws a frame, so a frameless edit
  // gets no frame added.
  option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
  edit.setFixedWidth(edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option, text, &edit).width());
}
