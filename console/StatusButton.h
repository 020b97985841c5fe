#pragma once
#include <QFrame>
#include <QRect>
#include <QString>

// A status light of the status panel: 65 high and at least 65 wide, bold
// text, white on green (status 0), black on yellow (1), white on red (2).
// The text wraps at spaces only: the button widens so that its widest word
// fits on one line. Setting the same status or text again draws nothing.
// Pressed it looks pushed in, its font one point smaller (7 pt, else 8 pt).
class StatusButton : public QFrame {
  Q_OBJECT
 public:
  explicit StatusButton(QWidget* parent = nullptr);

  void SetStatus(int status);
  int Status() const { return status_; }
  void SetText(const QString& text);
  QString Text() const { return text_; }
  int FontPointSize() const { return pressed_ ? 7 : 8; }
  // Where the text is drawn, and how: 2 pixels inside the 4-pixel frame,
  // centred, wrapped at word ends.
  QRect TextRect() const { return rect().adjusted(6, 6, -6, -6); }
  static constexpr int kTextFlags = Qt::AlignCenter | Qt::TextWordWrap;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void UpdateProps();
  void FitWidth();

  int status_ = 0;
  QString text_;
  bool pressed_ = false;
};
