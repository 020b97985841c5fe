#pragma once
#include <QFrame>
#include <QString>

// A status light of the status panel: 65 x 65, bold text, white on green
// (status 0), black on yellow (1), white on red (2). Setting the same
// status or text again draws nothing. Pressed it looks pushed in, its font
// one point smaller (7 pt, else 8 pt).
class StatusButton : public QFrame {
  Q_OBJECT
 public:
  explicit StatusButton(QWidget* parent = nullptr);

  void SetStatus(int status);
  int Status() const { return status_; }
  void SetText(const QString& text);
  QString Text() const { return text_; }
  int FontPointSize() const { return pressed_ ? 7 : 8; }

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void UpdateProps();

  int status_ = 0;
  QString text_;
  bool pressed_ = false;
};
