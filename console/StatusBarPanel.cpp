/*
 * A panel that fills itself with the panel colour and draws its text.
 */
#include "console/StatusBarPanel.h"

#include <QPainter>

#include "console/Colors.h"

StatusBarPanel::StatusBarPanel(QWidget* parent) : QWidget(parent) { setMinimumHeight(22); }

void StatusBarPanel::SetText(const QString& text) {
  // An unchanged text causes no repaint.
  if (text == text_) return;
  text_ = text;
  update();
}

void StatusBarPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(kPanelColor));
  QFont font = painter.font();
  font.setPointSize(10);
  painter.setFont(font);
  painter.setPen(toQColor(kStatusTextColor));
  // The text is vertically centred in the rectangle, left 30 and top 2 pixels in.
  painter.drawText(rect().adjusted(30, 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text_);
}
