#pragma once
#include <QDialog>
#include <vector>

#include "console/Sheets/CodeURLStore.h"
#include "console/Sheets/SheetHost.h"
#include "console/Sheets/SubscriberCommandRunner.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class Ipv4PartsEdit;
class UrlTester;

// The multi-subscriber command dialog: shows the subscribers and the
// options of one SubscriberCommand; OK applies it (ApplySubscriberCommand)
// and reports how many subscribers were processed. `host`, `ports` and
// `urls` must outlive it.
class TfrmSubDetailMulti final : public QDialog {
  Q_OBJECT
 public:
  TfrmSubDetailMulti(SheetHost& host, SubscriberCommandPorts& ports, CodeURLStore& urls,
                     std::vector<CommandSubscriber> subscribers, int command,
                     bool tenDigitAccounts, bool supervisorRole, QWidget* parent = nullptr);

  // Applies the command: 0 keeps the dialog open (a message named the
  // problem), 1 all done, 2 ended early. OK closes the dialog with it.
  int ApplyCommand();

  // For tests and the translation: the option controls.
  QCheckBox* chkTelnet;
  QCheckBox* chkFTP;
  QComboBox* cmbGetCodeURL;
  QPushButton* btnTestGetCodeURL;
  QComboBox* cmbTestAlarm;
  Ipv4PartsEdit* txtIP;
  Ipv4PartsEdit* txtSecIP;
  QLineEdit* txtPort1;
  QLineEdit* txtPort2;
  QLineEdit* txtSubID;
  QLineEdit* txtPadForTenDigit;
  QLabel* lblSubIdWarning;
  QComboBox* cmbAccountSupervision;
  QPlainTextEdit* txtSubList;
  QPushButton* cmdOK;
  QPushButton* cmdCancel;

 signals:
  // The URL test ended (after its message).
  void urlTestDone(bool success);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillOptions();
  QString GroupCaption() const;
  void SaveCodeURLs();
  void AddTypedURL();
  void TestURL();

  SheetHost& host_;
  SubscriberCommandPorts& ports_;
  CodeURLStore& urls_;
  std::vector<CommandSubscriber> subscribers_;
  int command_;
  bool tenDigit_;
  bool supervisor_;
  QGroupBox* group_ = nullptr;
  QGroupBox* groupSubList_ = nullptr;
  UrlTester* tester_ = nullptr;
};

// The text of the run's closing message box (caption "Commands" when
// complete, the default caption otherwise).
QString CommandResultText(int command, const QString& groupCaption, const CommandResult& result);
