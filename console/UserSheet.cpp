/*
 * Builds the users sheet: a grid whose in-place edits come back through EditUser, an add-user
 * panel, and a delete button. Every write goes through the logged-in operator, and a missing login
 * counts as a failure. The add and delete buttons are enabled only through IsPrimary, checked
 * again when the row changes, after an edit and when the panel closes. While the panel is open the
 * grid is read-only and Add User is disabled. A save, a confirmed delete or any in-place edit ends
 * in the list being read again.
 */
#include "console/UserSheet.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "console/GridModels.h"
#include "console/ConsoleEngine.h"
#include "console/OperatorLogin.h"
#include "console/StatusPanel.h"
#include "console/OKCancelBox.h"
#include "console/Texts.h"
#include "console/UserGridDelegate.h"
#include "data/User.h"

QWidget* UserSheet::Build() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  auto* group = new QGroupBox(page);
  group->setObjectName(QStringLiteral("GroupBoxUsers"));
  auto* groupLayout = new QVBoxLayout(group);
  // The model calls back into EditUser, so names and levels changed in the grid are stored at
  // once; it is parented to the window.
  userModel_ = new UserListModel(
      [this](DbId id, const std::u16string& name, int level) { return EditUser(id, name, level); }, &window_);
  userGrid_ = new QTableView(group);
  userGrid_->setObjectName(QStringLiteral("TopUserGrid"));
  userGrid_->setModel(userModel_);
  userGrid_->setItemDelegate(new UserGridDelegate(userGrid_));
  userGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
  userGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
  // AnyKeyPressed starts editing as soon as the operator types into a cell.
  userGrid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed);
  userGrid_->setColumnWidth(0, 280);
  userGrid_->setColumnWidth(1, 140);
  userGrid_->setToolTip(QStringLiteral("473"));
  groupLayout->addWidget(userGrid_, 1);
  lblRunSQL_ = new QLabel(group);
  lblRunSQL_->setObjectName(QStringLiteral("lblRunSQL"));
  groupLayout->addWidget(lblRunSQL_);
  btnAddUser_ = new QPushButton(QStringLiteral("Add User"), group);
  btnAddUser_->setObjectName(QStringLiteral("btnAddUser"));
  btnDeleteUser_ = new QPushButton(Text(615, u"Delete User"), group);
  btnDeleteUser_->setObjectName(QStringLiteral("btnDeleteUser"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnAddUser_);
  buttons->addWidget(btnDeleteUser_);
  buttons->addStretch();
  groupLayout->addLayout(buttons);
  layout->addWidget(group, 1);

  addUserPanel_ = new QGroupBox(page);
  addUserPanel_->setObjectName(QStringLiteral("PanelAddUser"));
  auto* form = new QGridLayout(addUserPanel_);
  txtName_ = new QLineEdit(addUserPanel_);
  txtName_->setMaxLength(30);
  txtPassword_ = new QLineEdit(addUserPanel_);
  txtReEnter_ = new QLineEdit(addUserPanel_);
  for (QLineEdit* edit : {txtPassword_, txtReEnter_}) {
    edit->setMaxLength(24);
    edit->setEchoMode(QLineEdit::Password);
  }
  lblReEnter_ = new QLabel(Text(364, u"Re-enter To Verify"), addUserPanel_);
  cmbAddLevel_ = new QComboBox(addUserPanel_);
  lblAddUserSaved_ = new QLabel(addUserPanel_);
  auto* ok = new QPushButton(Text(202, u"OK"), addUserPanel_);
  ok->setObjectName(QStringLiteral("btnAddEditUserOK"));
  auto* cancel = new QPushButton(Text(203, u"Cancel"), addUserPanel_);
  form->addWidget(new QLabel(Text(279, u"User Name"), addUserPanel_), 0, 0);
  form->addWidget(txtName_, 0, 1);
  form->addWidget(new QLabel(Text(282, u"Password"), addUserPanel_), 1, 0);
  form->addWidget(txtPassword_, 1, 1);
  form->addWidget(lblReEnter_, 2, 0);
  form->addWidget(txtReEnter_, 2, 1);
  form->addWidget(new QLabel(Text(277, u"Authority Level"), addUserPanel_), 3, 0);
  form->addWidget(cmbAddLevel_, 3, 1);
  form->addWidget(lblAddUserSaved_, 4, 0, 1, 2);
  form->addWidget(ok, 5, 0);
  form->addWidget(cancel, 5, 1);
  layout->addWidget(addUserPanel_);
  addUserPanel_->hide();

  // Add User stays disabled until the panel closes and SetUserGridEditable(true) enables it again
  // on a primary console.
  QObject::connect(btnAddUser_, &QPushButton::clicked, &window_, [this] {
    btnAddUser_->setEnabled(false);
    ShowAddUserPanel(true);
  });
  QObject::connect(cancel, &QPushButton::clicked, &window_, [this] { ShowAddUserPanel(false); });
  QObject::connect(ok, &QPushButton::clicked, &window_, [this] { SaveNewUser(); });
  QObject::connect(btnDeleteUser_, &QPushButton::clicked, &window_, [this] { DeleteSelectedUser(); });
  // A name typed up to its 30-character limit moves the focus on to the password.
  QObject::connect(txtName_, &QLineEdit::textEdited, &window_, [this](const QString& text) {
    if (text.size() >= 30) txtPassword_->setFocus();
  });
  // Any change to the password empties the re-entry field and shows it, so the match is always
  // checked against the current password.
  QObject::connect(txtPassword_, &QLineEdit::textEdited, &window_, [this] {
    txtReEnter_->clear();
    txtReEnter_->show();
    lblReEnter_->show();
    lblAddUserSaved_->hide();
  });
  QObject::connect(userGrid_->selectionModel(), &QItemSelectionModel::currentRowChanged, &window_, [this] {
    btnAddUser_->setEnabled(IsPrimary());
    btnDeleteUser_->setEnabled(IsPrimary());
  });
  return page;
}

// Every enabling of the add and delete buttons goes through this; LoadUserList only puts back the
// state Delete already had.
bool UserSheet::IsPrimary() const { return engine_.HasListener() && engine_.ThisRole() == 1; }

bool UserSheet::EditUser(DbId operatorId, const std::u16string& name, int level) {
  const bool stored =
      login_.CurrentUser() != nullptr && login_.CurrentUser()->UpdateUser(operatorId, name.c_str(), level);
  // A refused change shows nothing; the list is read again either way.
  QMetaObject::invokeMethod(&window_, [this] { LoadUserList(); }, Qt::QueuedConnection);
  btnAddUser_->setEnabled(IsPrimary());
  btnDeleteUser_->setEnabled(IsPrimary());
  return stored;
}

void UserSheet::LoadUserList() {
  // While the alert memory holds the database as failed, nothing is read and the grid keeps its
  // last rows.
  if (!alerts_.databaseOK) return;
  const bool deleteWasEnabled = btnDeleteUser_->isEnabled();
  // Delete stays disabled on a failed read and on an empty list; otherwise it gets back the state
  // it had before.
  btnDeleteUser_->setEnabled(false);
  std::vector<OperatorRec> list;
  if (login_.CurrentUser() == nullptr || !login_.CurrentUser()->GetAllUsers(list)) {
    lblRunSQL_->setText(QStringLiteral("Database Not Connected"));
    return;
  }
  lblRunSQL_->clear();
  const bool empty = list.empty();
  userModel_->SetRows(std::move(list));
  if (!empty) btnDeleteUser_->setEnabled(deleteWasEnabled);
}

void UserSheet::SetUserGridEditable(bool editable) {
  // Example: on a console that is not primary, passing true still leaves both buttons disabled and
  // the model read-only.
  const bool on = editable && IsPrimary();
  btnAddUser_->setEnabled(on);
  btnDeleteUser_->setEnabled(on);
  userModel_->SetEditable(on);
  userGrid_->viewport()->update();
}

void UserSheet::ShowAddUserPanel(bool show) {
  if (!show) {
    addUserPanel_->hide();
    SetUserGridEditable(true);
    return;
  }
  txtName_->clear();
  txtPassword_->clear();
  txtReEnter_->clear();
  // The re-entry field stays hidden until a password is typed.
  txtReEnter_->hide();
  lblReEnter_->hide();
  lblAddUserSaved_->hide();
  cmbAddLevel_->clear();
  cmbAddLevel_->addItems({LevelText(0), LevelText(1)});
  // The levels are filled again on each opening, with level 0 chosen.
  cmbAddLevel_->setCurrentIndex(0);
  addUserPanel_->show();
  addUserPanel_->raise();
  txtName_->setFocus();
  SetUserGridEditable(false);
}

void UserSheet::SaveNewUser() {
  auto show = [this](const QString& text) {
    lblAddUserSaved_->setText(text);
    lblAddUserSaved_->show();
  };
  QString name = txtName_->text();
  while (name.endsWith(QLatin1Char(' '))) name.chop(1);
  if (name.isEmpty()) {
    txtReEnter_->hide();
    lblReEnter_->hide();
    show(Text(754, u"User Name Invalid!"));
    return;
  }
  if (txtPassword_->text().isEmpty()) {
    txtReEnter_->hide();
    lblReEnter_->hide();
    show(Text(395, u"New Password Invalid!"));
    return;
  }
  if (txtReEnter_->text().isEmpty()) {
    txtReEnter_->clear();
    show(Text(399, u"Re-Entered Password Invalid!"));
    return;
  }
  if (txtReEnter_->text() != txtPassword_->text()) {
    // Only the re-entry field is emptied, so the operator types it again against the kept
    // password.
    txtReEnter_->clear();
    show(Text(398, u"Re-Entered Password does not match"));
    return;
  }
  lblReEnter_->hide();
  const bool saved = login_.CurrentUser() != nullptr &&
                     login_.CurrentUser()->AddUser(ToU16(name).c_str(), ToU16(txtPassword_->text()).c_str(),
                                           cmbAddLevel_->currentIndex());
  // Both passwords are emptied whether or not the save worked.
  txtPassword_->clear();
  txtReEnter_->clear();
  if (!saved) {
    show(QStringLiteral("Error Saving New User!"));
    return;
  }
  show(QStringLiteral("New User Saved!"));
  // The panel closes and the grid becomes editable before the list is read again.
  ShowAddUserPanel(false);
  LoadUserList();
}

void UserSheet::DeleteSelectedUser() {
  const OperatorRec* rec = userModel_->RowAt(userGrid_->currentIndex().row());
  // With no row found or nobody logged in, nothing is asked.
  if (rec == nullptr || login_.CurrentUser() == nullptr) return;
  const DbId id = rec->operatorId;
  // Example: "Delete User ann? Are You Sure?".
  const QString question = Text(615, u"Delete User") + QStringLiteral(" ") + QString::fromUtf16(rec->name) +
                           QStringLiteral("? ") + Text(354, u"Are You Sure?");
  OKCancelBox box(Text(615, u"Delete User"), question, 2, &window_);
  if (box.exec() != QDialog::Accepted) return;
  // A refused delete leaves the grid as it is.
  if (login_.CurrentUser()->DeleteUser(id)) LoadUserList();
}

void UserSheet::ShowDatabaseNotConnected() { lblRunSQL_->setText(QStringLiteral("Database Not Connected")); }

// Tells the view that both headings changed, so it asks the model for them again.
void UserSheet::RetranslateHeadings() { userModel_->headerDataChanged(Qt::Horizontal, 0, 1); }

void UserSheet::Clear() { userModel_->SetRows({}); }
