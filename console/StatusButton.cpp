/*
 * Paints a status light as a fill and bold text, then lets QFrame draw its frame on top. Pressing
 * switches the frame style and font size. Setting a new text refits the width to the widest word.
 */
#include "console/StatusButton.h"

#include <algorithm>

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "console/Colors.h"

StatusButton::StatusButton(QWidget* parent) : QFrame(parent) {
  setFixedSize(65, 65);
  setLineWidth(4);
  // Applies the initial raised frame.
  UpdateProps();
}

void StatusButton::SetStatus(int status) {
  if (status == status_) return;
  status_ = status;
  UpdateProps();
  repaint();
}

void StatusButton::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  FitWidth();
  repaint();
}

void StatusButton::FitWidth() {
  QFont bold = font();
  bold.setPointSize(8);
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  int widest = 0;
  // Words are split at spaces, with empty pieces skipped; only the widest word sets the width.
  for (const QString& word : text_.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    widest = std::max(widest, metrics.horizontalAdvance(word));
  }
  // The text rectangle lies 6 pixels inside each edge; 4 more to spare.
  setFixedSize(std::max(65, widest + 2 * 6 + 4), 65);
}

void StatusButton::UpdateProps() {
  setFrameStyle(QFrame::Panel | (pressed_ ? QFrame::Sunken : QFrame::Raised));
}

void StatusButton::paintEvent(QPaintEvent* event) {
  // Any status other than 1 or 2 paints like status 0.
  QColor back = toQColor(0x8000);
  QColor fore = Qt::white;
  if (status_ == 1) {
    back = toQColor(0xFFFF);
    fore = Qt::black;
  } else if (status_ == 2) {
    back = toQColor(0x0000FF);
  }
  {
    QPainter painter(this);
    painter.fillRect(rect(), back);
    QFont font = painter.font();
    font.setPointSize(FontPointSize());
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(fore);
    painter.drawText(TextRect(), kTextFlags, text_);
  }
  QFrame::paintEvent(event);
}

void StatusButton::mousePressEvent(QMouseEvent* event) {
  pressed_ = true;
  UpdateProps();
  repaint();
  QFrame::mousePressEvent(event);
}

void StatusButton::mouseReleaseEvent(QMouseEvent* event) {
  const bool wasPressed = pressed_;
  pressed_ = false;
  UpdateProps();
  repaint();
  // clicked fires only when a press on this button ends inside it.
  if (wasPressed && rect().contains(event->position().toPoint())) emit clicked();
  QFrame::mouseReleaseEvent(event);
}
