/*
 * Shows a one-line hint in a frameless tool-tip window. ShowHint stores the text, then sizes the
 * window to it, masks it to a rounded shape, places it and shows it. paintEvent then draws the
 * rounded panel and the centred text from the stored text, using the same font as the sizing.
 */
#include "console/HelpWindow.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include "console/Colors.h"

namespace {

// Sizing and painting both use this font, so the measured width matches the drawn text.
QFont HintFont() {
  QFont font(QStringLiteral("Arial"));
  font.setPointSize(12);
  return font;
}

}  // namespace

HelpWindow::HelpWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
  // Showing the hint does not take focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
}

void HelpWindow::ShowHint(const QString& text, const QPoint& globalPos) {
  text_ = text;
  const QFontMetrics metrics(HintFont());
  // Example: text 100 pixels wide in a font 18 pixels high gives a window of 120 by 26.
  resize(metrics.horizontalAdvance(text_) + 20, metrics.height() + 8);
  QPainterPath path;
  path.addRoundedRect(QRectF(1, 1, width() - 1, height() - 1), 10, 10);
  setMask(QRegion(path.toFillPolygon().toPolygon()));
  move(globalPos);
  show();
  // update() makes the new text paint even when the window was already showing.
  update();
}

void HelpWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // This rectangle is four pixels narrower and shorter than the window, so part of the black fill
  // stays visible inside the mask along the right and bottom edges.
  const QRectF inner(1, 1, width() - 4, height() - 4);
  painter.setPen(toQColor(kStatusTextColor));
  painter.setBrush(toQColor(kStatusTextColor));
  painter.drawRoundedRect(inner, 10, 10);
  painter.setFont(HintFont());
  painter.setPen(Qt::blue);
  painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, text_);
}
