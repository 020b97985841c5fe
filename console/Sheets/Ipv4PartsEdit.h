#pragma once
#include <QLineEdit>
#include <QWidget>

// An IPv4 address typed in four parts of up to three digits. Entering a
// part selects it; the third digit or a dot in one of the first three parts
// moves on to the next part (the dot itself is dropped); backspace in an
// empty part other than the first goes back to the end of the previous one.
class Ipv4PartsEdit final : public QWidget {
  Q_OBJECT
 public:
  explicit Ipv4PartsEdit(QWidget* parent = nullptr);

  QLineEdit* Part(int i) const { return parts_[i]; }
  // The four trimmed parts joined with dots ("..." when all are empty).
  QString Text() const;
  // Fills the parts from a dotted text (empty parts for anything else).
  void SetText(const QString& address);
  bool AllEmpty() const;

 signals:
  void edited();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* parts_[4];
};
