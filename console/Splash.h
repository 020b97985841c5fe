#pragma once
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "console/SplashClock.h"

class QProgressBar;

// The start-up splash: the welcome line, then one line per progress text,
// each 20 pixels under the previous one, and a progress bar stepping once a
// second. It closes by SplashClock's rule and then emits closed(), which
// shows the main window.
class Splash : public QWidget {
  Q_OBJECT
 public:
  explicit Splash(const QString& productName, QWidget* parent = nullptr);

  // Adds a progress line and draws it at once (the engine's start runs
  // before the event loop).
  void AddProgress(const QString& text);
  // The main window's request to close (refused and remembered early on).
  void RequestClose();
  // One tick of the splash's own timer.
  void Tick();
  const QStringList& Lines() const { return lines_; }

 signals:
  void closed();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Finish();

  SplashClock clock_;
  QStringList lines_;
  QProgressBar* progress_;
  QTimer timer_;
  bool finished_ = false;
};
