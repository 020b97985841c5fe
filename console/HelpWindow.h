#pragma once
#include <QString>
#include <QWidget>

// The fly-over hint: a frameless rounded window in the panel colour with
// one line of blue Arial text, as wide as the text plus 20 pixels.
class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  void ShowHint(const QString& text, const QPoint& globalPos);
  QString Text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};
