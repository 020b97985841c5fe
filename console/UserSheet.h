#pragma once
#include <string>

#include "data/DbId.h"

class ConsoleEngine;
class OperatorLogin;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;
class UserListModel;
struct AlertMemory;

// The users sheet `SheetUser`: the operators' grid (names and levels edited
// in place), "Add User" with its panel, "Delete User", and `lblRunSQL`.
// Users are added and deleted on the primary receiver only, by whoever is
// logged in. The widgets and the grid's model are `window`'s children;
// `window`, `engine`, `alerts` and `login` must outlive this. GUI thread
// only.
class UserSheet {
 public:
  UserSheet(QWidget& window, ConsoleEngine& engine, const AlertMemory& alerts, const OperatorLogin& login)
      : window_(window), engine_(engine), alerts_(alerts), login_(login) {}
  UserSheet(const UserSheet&) = delete;
  UserSheet& operator=(const UserSheet&) = delete;

  // Builds the sheet's page (given to the window's tabs).
  QWidget* Build();
  // Reads the operators again while the database is online; "Database Not
  // Connected" in `lblRunSQL` when they cannot be read.
  void LoadUserList();
  // Shows the add-user panel emptied (the grid is then not editable), or
  // hides it.
  void ShowAddUserPanel(bool show);
  // This console runs the primary receiver.
  bool IsPrimary() const;
  // The command queue could not reach the database.
  void ShowDatabaseNotConnected();
  // The grid's headings in the language now chosen.
  void RetranslateHeadings();
  // The window's end: the grid holds no rows.
  void Clear();

  QTableView* UserGrid() const { return userGrid_; }
  QPushButton* AddUserButton() const { return btnAddUser_; }
  QPushButton* DeleteUserButton() const { return btnDeleteUser_; }

 private:
  bool EditUser(DbId operatorId, const std::u16string& name, int level);
  void SetUserGridEditable(bool editable);
  void SaveNewUser();
  void DeleteSelectedUser();

  QWidget& window_;
  ConsoleEngine& engine_;
  const AlertMemory& alerts_;
  const OperatorLogin& login_;
  UserListModel* userModel_ = nullptr;
  QTableView* userGrid_ = nullptr;
  QPushButton* btnAddUser_ = nullptr;
  QPushButton* btnDeleteUser_ = nullptr;
  QLabel* lblRunSQL_ = nullptr;
  QWidget* addUserPanel_ = nullptr;
  QLineEdit* txtName_ = nullptr;
  QLineEdit* txtPassword_ = nullptr;
  QLineEdit* txtReEnter_ = nullptr;
  QLabel* lblReEnter_ = nullptr;
  QLabel* lblAddUserSaved_ = nullptr;
  QComboBox* cmbAddLevel_ = nullptr;
};
