#pragma once
#include <QMainWindow>

#include "data/DBConnectParams.h"
#include "setup/window/SetupServices.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

// The setup program's window: the primary and failover servers with their
// administrator logins, the three choices, "Go!" with its progress bar, and
// Tools -> "Change Database Connect Params". "Go!" runs SetupRunner once;
// unless the run goes back to the window, the window closes (and the
// program ends) afterwards.
class SetupMainWindow : public QMainWindow {
  Q_OBJECT
 public:
  SetupMainWindow(SetupServices& services, const QString& productName, const QString& productVersion);
  ~SetupMainWindow() override;

  void Go();                          // the "Go!" button
  void ChangeDatabaseConnectParams();  // the Tools item

 protected:
  // Escape in a server box shows the stored servers again.
  bool eventFilter(QObject* watched, QEvent* event) override;

 signals:
  // The run ended the setup (any outcome but going back to the window).
  void finished();

 private:
  friend class QtSetupUi;
  void LoadParams();
  void ShowParams();
  void EnableLogin();
  void EnableMirrorLogin();

  SetupServices& services_;
  QString productName_;
  DBConnectParams record_;
  bool fresh_ = false;
  QComboBox* cmbServer_;
  QComboBox* cmbMirrorServer_;
  QWidget* wPanelLogin_;
  QWidget* wPanelMirrorLogin_;
  QLineEdit* wtxtName_;
  QLineEdit* wtxtPassword_;
  QLineEdit* wtxtMirrorName_;
  QLineEdit* wtxtMirrorPassword_;
  QCheckBox* chkCreateDatabase_;
  QCheckBox* chkCreateMirrorDatabase_;
  QCheckBox* chkDSN_;
  QPushButton* btnGo_;
  QProgressBar* progress_;
};
