#pragma once
#include <QDialog>

class QLabel;
class QPushButton;

// The console's question box: a bold question with OK and Cancel (accepted
// and rejected), or OK alone, centred.
class OKCancelBox : public QDialog {
  Q_OBJECT
 public:
  OKCancelBox(const QString& caption, const QString& question, int buttonCount,
              QWidget* parent = nullptr);
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QPushButton* ok_;
  QPushButton* cancel_;
};
