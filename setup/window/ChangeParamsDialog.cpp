/*
 * Dialog that edits the stored database connection parameters. It shows loaded_, the record it was
 * opened with, passes the entries to CollectParams together with working_, and saves working_
 * along with both data sources. showing_ keeps field updates made by the code from counting as
 * edits. changed_ tracks edits not yet saved, for the cancel notice, and reentryPending_ tracks a
 * new password still waiting for its second entry. Exit accepts the dialog after a successful save
 * and rejects it otherwise.
 */
#include "setup/window/ChangeParamsDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/Utf16.h"
#include "setup/ParamsChange.h"
#include "setup/window/ServerCombo.h"
#include "setup/window/SqlLoginDialog.h"

namespace {

const QString kChangeCaption = QStringLiteral("Database Connect Parameter Change");

QString Field(const char16_t* field) { return ToQString(std::u16string_view(field)); }

std::string Utf8(const char16_t* field) { return ToUtf8(std::u16string_view(field)); }

QLineEdit* Edit(QWidget* parent, const char* name, bool secret = false) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMaxLength(63);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

}  // namespace

ChangeParamsDialog::ChangeParamsDialog(SetupServices& services, const DBConnectParams& record,
                                       QWidget* parent)
    : QDialog(parent), services_(services), loaded_(record), working_(record) {
  setWindowTitle(kChangeCaption);
  auto* group = new QGroupBox(QStringLiteral("Database Connection"), this);
  cmbServer_ = new QComboBox(group);
  cmbServer_->setObjectName("cmbServer");
  cmbMirrorServer_ = new QComboBox(group);
  cmbMirrorServer_->setObjectName("cmbMirrorServer");
  FillServerCombo(cmbServer_);
  FillServerCombo(cmbMirrorServer_);
  txtDatabase_ = Edit(group, "txtDatabase");
  txtODBCDSN_ = Edit(group, "txtODBCDSN");
  txtLoginName_ = Edit(group, "txtLoginName");
  txtPassword_ = Edit(group, "txtPassword", true);
  txtReEnterPassword_ = Edit(group, "txtReEnterPassword", true);
  lblReEnter_ = new QLabel(QStringLiteral("Re-enter To Verify"), group);
  lblPasswordSaved_ = new QLabel(group);
  lblPasswordSaved_->setObjectName("lblPasswordSaved");
  btnSave_ = new QPushButton(QStringLiteral("Save"), group);
  btnSave_->setObjectName("btnSave");
  auto* test = new QPushButton(QStringLiteral("Test"), group);
  test->setObjectName("btnTest");
  btnExit_ = new QPushButton(QStringLiteral("Exit"), this);
  btnExit_->setObjectName("btnExit");

  auto* form = new QFormLayout;
  form->addRow(new QLabel(QStringLiteral("Select or Write SQL Server Name"), group));
  form->addRow(cmbServer_);
  form->addRow(new QLabel(QStringLiteral("Select or Write SQL Failover Server Name"), group));
  form->addRow(cmbMirrorServer_);
  form->addRow(QStringLiteral("Database Name"), txtDatabase_);
  form->addRow(QStringLiteral("ODBC DSN Name"), txtODBCDSN_);
  form->addRow(QStringLiteral("Application Login **"), txtLoginName_);
  form->addRow(QStringLiteral("Application Password"), txtPassword_);
  form->addRow(lblReEnter_, txtReEnterPassword_);
  form->addRow(lblPasswordSaved_);
  auto* groupButtons = new QHBoxLayout;
  groupButtons->addWidget(btnSave_);
  groupButtons->addWidget(test);
  form->addRow(groupButtons);
  group->setLayout(form);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(group);
  layout->addWidget(new QLabel(QStringLiteral("** Logins must be manually sychronized with mirror"), this));
  layout->addWidget(btnExit_, 0, Qt::AlignRight);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Fields are filled first and changed_ is reset afterwards, so a freshly opened dialog has Save
  // disabled and the re-entry row hidden.
  ShowParams();
  btnExit_->setDefault(true);
  lblPasswordSaved_->hide();
  changed_ = false;
  btnSave_->setEnabled(false);
  txtReEnterPassword_->hide();
  lblReEnter_->hide();

  // Typing in a combo counts as a change; picking an entry also runs ServerChosen, which may open
  // the SQL login dialog.
  connect(cmbServer_, &QComboBox::editTextChanged, this, [this] { Changed(); });
  connect(cmbMirrorServer_, &QComboBox::editTextChanged, this, [this] { Changed(); });
  connect(cmbServer_, &QComboBox::activated, this,
          [this] { ServerChosen(cmbServer_, working_.dataSource); });
  connect(cmbMirrorServer_, &QComboBox::activated, this,
          [this] { ServerChosen(cmbMirrorServer_, working_.failoverPartner); });
  for (QLineEdit* edit : {txtDatabase_, txtODBCDSN_, txtLoginName_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { Changed(); });
  }
  connect(txtPassword_, &QLineEdit::textEdited, this, [this] { PasswordEdited(); });
  // Typing the second entry hides the status text left by an earlier Collect.
  connect(txtReEnterPassword_, &QLineEdit::textEdited, lblPasswordSaved_, &QLabel::hide);
  connect(btnSave_, &QPushButton::clicked, this, &ChangeParamsDialog::Save);
  connect(test, &QPushButton::clicked, this, &ChangeParamsDialog::Test);
  connect(btnExit_, &QPushButton::clicked, this, &ChangeParamsDialog::Exit);
}

ChangeParamsDialog::~ChangeParamsDialog() {
  // Both record copies hold the password, so their password fields are zero-filled on destruction.
  std::fill(std::begin(loaded_.password), std::end(loaded_.password), u'\0');
  std::fill(std::begin(working_.password), std::end(working_.password), u'\0');
}

void ChangeParamsDialog::ShowParams() {
  // showing_ is set around the updates so the combos' editTextChanged signal does not reach
  // Changed. The password field is always left empty, so a stored password is never displayed.
  showing_ = true;
  SelectServerCombo(Field(loaded_.dataSource), cmbServer_);
  SelectServerCombo(Field(loaded_.failoverPartner), cmbMirrorServer_);
  txtDatabase_->setText(Field(loaded_.initialCatalog));
  txtODBCDSN_->setText(Field(loaded_.dsn));
  txtLoginName_->setText(Field(loaded_.userId));
  txtPassword_->clear();
  showing_ = false;
}

void ChangeParamsDialog::Changed() {
  if (showing_) return;
  changed_ = true;
  btnSave_->setEnabled(true);
}

void ChangeParamsDialog::PasswordEdited() {
  Changed();
  txtReEnterPassword_->clear();
  txtReEnterPassword_->show();
  lblReEnter_->show();
  btnExit_->setDefault(false);
  lblPasswordSaved_->hide();
  // The flag goes into ParamsEntry, telling CollectParams that the changed password still needs
  // its second entry.
  reentryPending_ = true;
}

void ChangeParamsDialog::ServerChosen(QComboBox* box, char16_t* workingField) {
  QString server;
  // When a server is read and the SQL login dialog returns false, the combo is set back to the
  // working record's value under showing_, so the reversal is not taken as a change. When no
  // server is read, the pick counts as a change with no dialog.
  if (ReadServerCombo(server, box) && !ShowSQLLogin(services_, this, server)) {
    showing_ = true;
    SelectServerCombo(Field(workingField), box);
    showing_ = false;
    return;
  }
  Changed();
}

CollectResult ChangeParamsDialog::Collect() {
  ParamsEntry entry;
  QString server, failover;
  ReadServerCombo(server, cmbServer_);
  ReadServerCombo(failover, cmbMirrorServer_);
  entry.server = ToU16(server);
  entry.failover = ToU16(failover);
  entry.database = ToU16(txtDatabase_->text());
  entry.dsn = ToU16(txtODBCDSN_->text());
  entry.login = ToU16(txtLoginName_->text());
  entry.reentryPending = reentryPending_;
  entry.password = ToU16(txtPassword_->text());
  entry.reentry = ToU16(txtReEnterPassword_->text());
  // CollectParams gets the entries and working_; its count, status text and re-entry flags drive
  // the rest of Collect. The local password copies are zero-filled right after the call.
  const CollectResult result = CollectParams(entry, working_);
  std::fill(entry.password.begin(), entry.password.end(), u'\0');
  std::fill(entry.reentry.begin(), entry.reentry.end(), u'\0');
  // Save later checks this label's visibility to decide whether to add its own notice.
  if (!result.status.empty()) {
    lblPasswordSaved_->setText(ToQString(result.status));
    lblPasswordSaved_->show();
  }
  if (result.clearReentry) txtReEnterPassword_->clear();
  if (result.reentryDone) {
    txtReEnterPassword_->hide();
    lblReEnter_->hide();
    reentryPending_ = false;
  }
  return result;
}

void ChangeParamsDialog::Save() {
  // With no counted change, "No Parameters Changed" appears only when Collect showed no status
  // text, so the operator sees a single message.
  if (Collect().count <= 0) {
    if (lblPasswordSaved_->isHidden()) {
      services_.messages.Show(this, kChangeCaption, QStringLiteral("No Parameters Changed"));
    }
    return;
  }
  // PrepareInstallation makes sure the installation file, keys and registry key exist before the
  // parameters are saved.
  if (!PrepareInstallation() || !SaveDBParams(working_)) {
    lblPasswordSaved_->setText(QStringLiteral("Error Saving Database Connect Parameters"));
    lblPasswordSaved_->show();
    return;
  }
  // saved_ is set once the parameters are stored, even when the data source writes fail next, so
  // Exit still accepts the dialog.
  saved_ = true;
  const DsnInfo info{Utf8(working_.dataSource), Utf8(working_.failoverPartner),
                     Utf8(working_.initialCatalog)};
  // Both data sources are written before either result is checked.
  const bool system = services_.dsns.WriteDSN(true, Utf8(working_.dsn), info);
  const bool user = services_.dsns.WriteDSN(false, Utf8(working_.dsn), info);
  if (!system || !user) {
    lblPasswordSaved_->setText(QStringLiteral("Error Saving Database Connect Parameters"));
    lblPasswordSaved_->show();
    return;
  }
  services_.messages.Show(this, kChangeCaption, QStringLiteral("Parameter Save Successful!"));
  // After a full success Save is disabled and the edit flags are reset, so Exit shows no cancel
  // notice.
  btnSave_->setEnabled(false);
  changed_ = false;
  reentryPending_ = false;
}

void ChangeParamsDialog::Test() {
  // Collect runs first so the test uses working_ as CollectParams left it, which may include
  // unsaved entries; the password copy is zero-filled after the call.
  Collect();
  std::string password = Utf8(working_.password);
  const int result = services_.logins.TestSQLLogin(Utf8(working_.dataSource), Utf8(working_.userId),
                                                   password);
  std::fill(password.begin(), password.end(), '\0');
  services_.messages.Show(this, QStringLiteral("ZarnPC Database Connect Test"),
                          result > 0 ? QStringLiteral("Success connecting to SQL server!")
                                     : QStringLiteral("Failed to connect. SQL Server Name or "
                                                      "Login/Password are incorrect."));
}

void ChangeParamsDialog::Exit() {
  // The cancel notice appears only for edits not yet saved; accept or reject tells the caller
  // whether anything was stored while the dialog was open.
  if (changed_) services_.messages.Show(this, kChangeCaption, QStringLiteral("Parameter Change Cancelled."));
  if (saved_) {
    accept();
  } else {
    reject();
  }
}
