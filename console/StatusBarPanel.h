#pragma once
#include <QWidget>

// One of the status bar's three panels: the panel colour, its text 30
// pixels in from the left, in the status-bar text colour.
class StatusBarPanel : public QWidget {
  Q_OBJECT
 public:
  explicit StatusBarPanel(QWidget* parent = nullptr);
  void SetText(const QString& text);
  QString Text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};
