#pragma once
#include <QDialog>

class QLabel;

// "About": the product name, version and copyright of this build.
class AboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutBox(QWidget* parent = nullptr);
};

// "About Database Connection": what the data layer knows of the current
// connection and what the data source's entry in odbc.ini names as its
// server. Never the password or the connection string.
class AboutDataBox : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDataBox(QWidget* parent = nullptr);
  // Fills the labels (the first showing does it by itself).
  void Fill();
  QString StatusText() const;
  QString LabelText(int index) const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* status_;
  QList<QLabel*> labels_;
  bool filled_ = false;
};

// The value of `key` in the odbc.ini entry of `dataSource` (empty when
// missing), through the ODBC installer's profile reader.
QString OdbcIniValue(const QString& dataSource, const QString& key);
