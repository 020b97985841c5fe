/*
 * Builds the administrator login dialog and decides when it ends. LoginOk reads the server box and
 * checks the name. It then asks ILoginTester to try the login, counting failed tries in failures_.
 * ShowSQLLogin wraps the dialog for a known server.
 */
#include "setup/window/SqlLoginDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "setup/window/ServerCombo.h"

namespace {
const QString kCaption = QStringLiteral("ZarnPC SQL Database Login");
constexpr int kMaxFailures = 3;
}  // namespace

SqlLoginDialog::SqlLoginDialog(SetupServices& services, const QString& server, QWidget* parent)
    : QDialog(parent), services_(services) {
  setWindowTitle(QStringLiteral("Database Login"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  cmbServer_ = new QComboBox(this);
  cmbServer_->setObjectName("cmbServer");
  FillServerCombo(cmbServer_);
  SelectServerCombo(server, cmbServer_);
  cmbServer_->setEnabled(server.isEmpty());
  wtxtName_ = new QLineEdit(this);
  wtxtName_->setObjectName("wtxtName");
  wtxtName_->setMaxLength(63);
  wtxtPassword_ = new QLineEdit(this);
  wtxtPassword_->setObjectName("wtxtPassword");
  wtxtPassword_->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow(new QLabel(QStringLiteral("Select or Write SQL Server Name"), this));
  form->addRow(cmbServer_);
  form->addRow(QStringLiteral("Login Name"), wtxtName_);
  form->addRow(QStringLiteral("Password"), wtxtPassword_);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName("btnLoginOK");
  QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("btnLoginCancel");
  connect(ok, &QPushButton::clicked, this, &SqlLoginDialog::LoginOk);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void SqlLoginDialog::LoginOk() {
  QString server;
  // "none" yields an empty server name, which is still passed to the test.
  ReadServerCombo(server, cmbServer_);
  // The name check comes before the failure limit, so an empty name neither counts as a failure
  // nor ends the dialog.
  if (wtxtName_->text().isEmpty()) {
    services_.messages.Show(this, kCaption, QStringLiteral("Error - ReEnter Login and Password."));
    return;
  }
  // Checked before testing: with failures_ at 3, for example after three wrong passwords, the
  // fourth OK rejects without a test.
  if (failures_ >= kMaxFailures) {
    reject();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int result = services_.logins.TestSQLLogin(server.toStdString(), wtxtName_->text().toStdString(),
                                                   wtxtPassword_->text().toStdString());
  QApplication::restoreOverrideCursor();
  // Only a positive result from TestSQLLogin counts as a pass; zero and negative values are
  // failures.
  if (result <= 0) {
    services_.messages.Show(
        this, kCaption,
        QStringLiteral("Failed to connect to SQL server - Server Name or Login/Password are incorrect."));
    ++failures_;
    return;
  }
  accept();
}

bool ShowSQLLogin(SetupServices& services, QWidget* owner, const QString& server) {
  if (server.isEmpty()) return false;
  SqlLoginDialog dialog(services, server, owner);
  return dialog.exec() == QDialog::Accepted;
}
