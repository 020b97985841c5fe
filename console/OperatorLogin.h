#pragma once
#include <memory>

#include "console/OperatorAccount.h"

class MainWindow;
struct ConsoleSetup;

// Who is logged in at the console: the log-in ("File -> Log In" / "Log
// Out"), the change of the installation's default password that a log-in
// with it must end with, and "Tools -> Change Password". After each log-in
// or log-out the window applies the rights of whoever is logged in.
// `window`, `setup` and `closing` (set once the window ends) must outlive
// this. GUI thread only.
class OperatorLogin {
 public:
  OperatorLogin(MainWindow& window, const ConsoleSetup& setup, const bool& closing)
      : window_(window), setup_(setup), closing_(closing) {}
  OperatorLogin(const OperatorLogin&) = delete;
  OperatorLogin& operator=(const OperatorLogin&) = delete;

  // The File menu's item: the log-in with the main timer stopped, or box
  // 332 while the database is offline.
  void LogoutClicked();
  // Logs whoever is logged in out (audited), then shows the log-in dialog;
  // a cancelled dialog, or a cancelled change of the default password,
  // leaves nobody logged in.
  void DoLogin();
  // The Tools menu's password dialog for whoever is logged in.
  void ChangePasswordClicked();

  // Null while nobody is logged in.
  OperatorAccount* CurrentUser() const { return currentUser_.get(); }
  // An operator of level 0 is logged in.
  bool IsAdmin() const;
  // The window's end: nobody logged in, without an audit line.
  void Forget() { currentUser_.reset(); }

 private:
  // After a log-in with the installation's default password: the password
  // dialog, which must end with a new password. False (and an audited
  // log-out) when it was cancelled; the candidate is then not logged in.
  bool ChangeDefaultPassword(OperatorAccount& candidate);

  MainWindow& window_;
  const ConsoleSetup& setup_;
  const bool& closing_;
  std::unique_ptr<OperatorAccount> currentUser_;
};
