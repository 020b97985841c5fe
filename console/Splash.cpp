/*
 * The splash repaints on each one-second tick, steps the bar and asks SplashClock whether to
 * close. The main window's close request also goes through the clock. Finish runs at most once, so
 * a tick and a request that both answer true close it only once.
 */
#include "console/Splash.h"

#include <QPainter>
#include <QProgressBar>
#include <QScreen>

#include "console/Colors.h"

Splash::Splash(const QString& productName, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  resize(420, 300);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  // Starting at 10 and stepping by 10, the bar is full after 9 ticks.
  progress_->setValue(10);
  progress_->setTextVisible(false);
  // The bar fills the bottom 16 pixels of the 420 by 300 window.
  progress_->setGeometry(0, height() - 16, width(), 16);
  lines_.append(QStringLiteral("%1 Welcome").arg(productName.left(20)));
  connect(&timer_, &QTimer::timeout, this, &Splash::Tick);
  timer_.start(1000);
}

void Splash::AddProgress(const QString& text) {
  lines_.append(text);
  // repaint draws at once; this is needed because progress lines arrive before the event loop
  // runs.
  repaint();
}

void Splash::RequestClose() {
  if (clock_.RequestClose()) Finish();
}

void Splash::Tick() {
  if (progress_->value() < progress_->maximum()) progress_->setValue(progress_->value() + 10);
  repaint();
  if (clock_.Tick()) Finish();
}

void Splash::Finish() {
  // finished_ stops a second call from emitting closed again.
  if (finished_) return;
  finished_ = true;
  timer_.stop();
  // The main window shows before the splash goes, so that a window is
  // always open.
  emit closed();
  close();
}

void Splash::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  QFont font = painter.font();
  font.setPointSize(12);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(toQColor(kAlarmColor));
  // The first baseline is at 100 and each later one 20 lower. For example, the fifth line is drawn
  // at 180.
  int y = 100;
  for (const QString& line : lines_) {
    painter.drawText(10, y, line);
    y += 20;
  }
}
