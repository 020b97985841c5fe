/*
 * Builds the setup window and drives one setup run from it. The constructor loads the stored
 * connection record into record_ and shows its servers. The text in each server box decides
 * whether that box's login panel and create box can be used. Go gathers the widgets into a
 * SetupRequest and runs SetupRunner on this thread. QtSetupUi serves that run with messages,
 * progress, the busy state and the password question, using the window's private widgets. The
 * Tools item reloads and reshows record_ after the change dialog is accepted.
 */
#include "setup/window/SetupMainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Utf16.h"
#include "setup/window/ChangeParamsDialog.h"
#include "setup/window/ServerCombo.h"
#include "setup/window/SqlLoginDialog.h"

// The sequence's view of the window. The sequence runs on the window's
// thread, so each progress step repaints before the next command runs.
class QtSetupUi : public ISetupUi {
 public:
  explicit QtSetupUi(SetupMainWindow& window) : w_(window) {}
  // The arrow cursor is pushed over any wait cursor from SetBusy(true) so the box can be used,
  // then popped, which leaves the wait cursor in place.
  void ShowMessage(const std::u16string& text) override {
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    w_.services_.messages.Show(nullptr, w_.productName_, ToQString(text));
    QApplication::restoreOverrideCursor();
  }
  // Only non-input events such as paints run here, so the bar repaints while clicks and keys wait
  // until the run returns to the event loop.
  void SetProgress(int percent) override {
    w_.progress_->setValue(percent);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  // Override cursors stack, so each SetBusy(true) needs a later SetBusy(false) to pop its wait
  // cursor.
  void SetBusy(bool busy) override {
    w_.btnGo_->setEnabled(!busy);
    w_.progress_->setVisible(busy);
    if (busy) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
  // The caller's password is offered as the default. On cancel it comes back unchanged with false.
  // An accepted empty entry comes back empty, also with false.
  bool AskApplicationPassword(std::u16string& password) override {
    QString entry = ToQString(password);
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool ok = w_.services_.messages.AskPassword(&w_, entry);
    QApplication::restoreOverrideCursor();
    password = ToU16(entry);
    return ok;
  }

 private:
  SetupMainWindow& w_;
};

namespace {

// Every login and password field takes at most 63 characters, the same limit as the server boxes'
// text.
QLineEdit* Edit(QWidget* parent, const char* name, bool secret) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(63);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// A login panel: "Login Name" and "Password".
QWidget* LoginPanel(QWidget* parent, const char* name, QLineEdit*& login, QLineEdit*& password,
                    const char* loginName, const char* passwordName) {
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  login = Edit(panel, loginName, false);
  password = Edit(panel, passwordName, true);
  auto* form = new QFormLayout(panel);
  // Zero margins keep the panel's fields aligned with the other widgets of its group box.
  form->setContentsMargins(0, 0, 0, 0);
  form->addRow(QStringLiteral("Login Name"), login);
  form->addRow(QStringLiteral("Password"), password);
  return panel;
}

// QString::toStdString gives UTF-8 bytes, the form in which the request carries its texts.
std::string Utf8(const QString& text) { return text.toStdString(); }

}  // namespace

SetupMainWindow::SetupMainWindow(SetupServices& services, const QString& productName,
                                 const QString& productVersion)
    : services_(services), productName_(productName) {
  auto* central = new QWidget(this);
  auto* setupGroup = new QGroupBox(QStringLiteral("Setup Server"), central);
  cmbServer_ = new QComboBox(setupGroup);
  cmbServer_->setObjectName("cmbServer");
  wPanelLogin_ = LoginPanel(setupGroup, "wPanelLogin", wtxtName_, wtxtPassword_, "wtxtName", "wtxtPassword");
  chkCreateDatabase_ = new QCheckBox(QStringLiteral("Create/Update Database "), setupGroup);
  chkCreateDatabase_->setObjectName("chkCreateDatabase");
  auto* setupLayout = new QVBoxLayout(setupGroup);
  setupLayout->addWidget(new QLabel(QStringLiteral("Select or Write SQL Server Name"), setupGroup));
  setupLayout->addWidget(cmbServer_);
  setupLayout->addWidget(wPanelLogin_);
  setupLayout->addWidget(chkCreateDatabase_);

  auto* mirrorGroup = new QGroupBox(QStringLiteral("Setup Failover Server"), central);
  cmbMirrorServer_ = new QComboBox(mirrorGroup);
  cmbMirrorServer_->setObjectName("cmbMirrorServer");
  wPanelMirrorLogin_ = LoginPanel(mirrorGroup, "wPanelMirrorLogin", wtxtMirrorName_, wtxtMirrorPassword_,
                                  "wtxtMirrorName", "wtxtMirrorPassword");
  chkCreateMirrorDatabase_ = new QCheckBox(QStringLiteral("Create Failover Database"), mirrorGroup);
  chkCreateMirrorDatabase_->setObjectName("chkCreateMirrorDatabase");
  auto* mirrorLayout = new QVBoxLayout(mirrorGroup);
  mirrorLayout->addWidget(new QLabel(QStringLiteral("Select or Write SQL Failover Server Name"), mirrorGroup));
  mirrorLayout->addWidget(cmbMirrorServer_);
  mirrorLayout->addWidget(wPanelMirrorLogin_);
  mirrorLayout->addWidget(chkCreateMirrorDatabase_);

  chkDSN_ = new QCheckBox(QStringLiteral("Create/Update DSN on this computer"), central);
  chkDSN_->setObjectName("chkDSN");
  btnGo_ = new QPushButton(QStringLiteral("Go!"), central);
  btnGo_->setObjectName("btnGo");
  progress_ = new QProgressBar(central);
  progress_->setObjectName("progressBar");
  progress_->setRange(0, 100);

  auto* layout = new QVBoxLayout(central);
  layout->addWidget(setupGroup);
  layout->addWidget(mirrorGroup);
  layout->addWidget(chkDSN_);
  layout->addWidget(btnGo_);
  layout->addWidget(progress_);
  setCentralWidget(central);

  QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
  QAction* change = tools->addAction(QStringLiteral("Change Database Connect Params"));
  change->setObjectName("ChangeDatabaseConnectParams1");
  connect(change, &QAction::triggered, this, &SetupMainWindow::ChangeDatabaseConnectParams);
  connect(btnGo_, &QPushButton::clicked, this, &SetupMainWindow::Go);
  // Changing a box's text, typed or chosen, decides again whether its login panel and create box
  // can be used.
  connect(cmbServer_, &QComboBox::currentTextChanged, this, &SetupMainWindow::EnableLogin);
  connect(cmbMirrorServer_, &QComboBox::currentTextChanged, this, &SetupMainWindow::EnableMirrorLogin);

  cmbServer_->installEventFilter(this);
  cmbMirrorServer_->installEventFilter(this);
  chkCreateDatabase_->setEnabled(true);
  chkDSN_->setChecked(true);
  // The boxes must hold their "none" entry before ShowParams selects the stored servers.
  FillServerCombo(cmbServer_);
  FillServerCombo(cmbMirrorServer_);
  LoadParams();
  ShowParams();
  setWindowTitle(QStringLiteral("Zarn-PC Database Setup   ") + productVersion);
  // The bar stays hidden until a run calls SetBusy(true).
  progress_->hide();
}

SetupMainWindow::~SetupMainWindow() {
  // The stored password is overwritten with zeros in the record before its memory goes away.
  std::fill(std::begin(record_.password), std::end(record_.password), u'\0');
}

bool SetupMainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Escape is consumed here, so the box never sees it. Both boxes return to record_'s servers and
  // any typed names are lost.
  if ((watched == cmbServer_ || watched == cmbMirrorServer_) && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    ShowParams();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Whatever LoadSetupDBParams returns is kept in fresh_ and handed to the next run's
// SetupRunner::Go.
void SetupMainWindow::LoadParams() { fresh_ = LoadSetupDBParams(services_.dsns, record_); }

void SetupMainWindow::ShowParams() {
  // The view stops at the first zero of each fixed array, so an empty stored server shows as
  // "none".
  SelectServerCombo(ToQString(std::u16string_view(record_.dataSource)), cmbServer_);
  SelectServerCombo(ToQString(std::u16string_view(record_.failoverPartner)), cmbMirrorServer_);
  // Called directly because selecting an entry that is already current emits no text signal, which
  // would leave the panels in their old state.
  EnableLogin();
  EnableMirrorLogin();
}

void SetupMainWindow::EnableLogin() {
  QString server;
  // A box reading "none" or blank turns its panel and create box off and clears the check, so a
  // run never asks to create a database without a server.
  const bool named = ReadServerCombo(server, cmbServer_);
  wPanelLogin_->setEnabled(named);
  chkCreateDatabase_->setEnabled(named);
  if (!named) chkCreateDatabase_->setChecked(false);
}

void SetupMainWindow::EnableMirrorLogin() {
  QString server;
  const bool named = ReadServerCombo(server, cmbMirrorServer_);
  wPanelMirrorLogin_->setEnabled(named);
  chkCreateMirrorDatabase_->setEnabled(named);
  if (!named) chkCreateMirrorDatabase_->setChecked(false);
}

void SetupMainWindow::Go() {
  SetupRequest request;
  QString server, mirror;
  // The boolean results are ignored: "none" simply yields an empty server name in the request.
  ReadServerCombo(server, cmbServer_);
  ReadServerCombo(mirror, cmbMirrorServer_);
  request.server = Utf8(server);
  request.mirrorServer = Utf8(mirror);
  request.login = Utf8(wtxtName_->text());
  request.password = Utf8(wtxtPassword_->text());
  request.mirrorLogin = Utf8(wtxtMirrorName_->text());
  request.mirrorPassword = Utf8(wtxtMirrorPassword_->text());
  request.dsn = chkDSN_->isChecked();
  request.createDatabase = chkCreateDatabase_->isChecked();
  request.createMirror = chkCreateMirrorDatabase_->isChecked();
  // The UI adapter and the runner live only for this call, and the run blocks here until it ends.
  QtSetupUi ui(*this);
  SetupRunner runner(ui, services_.runner, services_.dsns, services_.logins, services_.paths);
  const SetupOutcome outcome = runner.Go(request, record_, fresh_);
  // Both password copies in the request are zeroed once the run is done with them.
  std::fill(request.password.begin(), request.password.end(), '\0');
  std::fill(request.mirrorPassword.begin(), request.mirrorPassword.end(), '\0');
  // Going back to the window keeps everything as entered; any other outcome ends the window.
  if (outcome == SetupOutcome::kBackToWindow) return;
  emit finished();
  close();
}

void SetupMainWindow::ChangeDatabaseConnectParams() {
  // An administrator login on the stored server must pass first; with no stored server nothing
  // opens.
  if (!ShowSQLLogin(services_, this, ToQString(std::u16string_view(record_.dataSource)))) return;
  ChangeParamsDialog dialog(services_, record_, this);
  if (dialog.exec() == QDialog::Accepted) {
    // The dialog has saved to the data sources, so the record is read back from there.
    LoadParams();
    ShowParams();
  }
}
