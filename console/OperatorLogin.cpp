/*
 * Tracks the logged-in operator and runs the log-in flow from the File and Tools menus.
 * LogoutClicked pauses the main timer and calls DoLogin if the database is up. DoLogin logs the
 * current operator out with an audit line, shows the log-in dialog for a fresh candidate, and
 * adopts that candidate only after acceptance. If the candidate uses the default password, a
 * successful change of it is also required. The window then reapplies rights and refreshes the
 * status bar.
 */
#include "console/OperatorLogin.h"

#include <QMessageBox>
#include <QTimer>

#include "console/ChangePasswordDialog.h"
#include "console/LoginDialog.h"
#include "console/MainWindow.h"
#include "console/Texts.h"
#include "data/User.h"

bool OperatorLogin::IsAdmin() const { return currentUser_ != nullptr && currentUser_->Level() == 0; }

void OperatorLogin::LogoutClicked() {
  QTimer& timer = window_.MainTimer();
  // The timer is restarted afterwards only if it was running before and the window is not closing,
  // so a log-in shown during shutdown cannot restart it.
  const bool wasRunning = timer.isActive();
  timer.stop();
  if (window_.Alerts().databaseOK) {
    DoLogin();
  } else {
    QMessageBox::warning(&window_, Text(403, u"Error"), Text(332, u"Login not available. Database Offline."));
  }
  if (wasRunning && !closing_) timer.start();
}

void OperatorLogin::DoLogin() {
  // The old operator is dropped before the dialog opens, so cancelling it leaves nobody logged in
  // rather than the previous user.
  if (currentUser_ != nullptr) {
    currentUser_->LogUserAction(kActionLogout, nullptr);
    currentUser_.reset();
  }
  std::unique_ptr<OperatorAccount> candidate = setup_.makeAccount ? setup_.makeAccount() : nullptr;
  LoginDialog dialog(candidate.get(), setup_.supervisor, &window_);
  // The candidate is moved into currentUser_ only on acceptance, plus a completed change if the
  // default password is in use. In every other case it is destroyed when DoLogin returns.
  if (dialog.exec() == QDialog::Accepted && (!candidate->DefaultPasswordInUse() ||
                                              ChangeDefaultPassword(*candidate))) {
    currentUser_ = std::move(candidate);
  }
  // This runs in every outcome, including a cancelled dialog, so menus and sheets always match
  // currentUser_.
  window_.ApplyUserRights();
  // At once, not at the timer's next turn of the status bar.
  window_.Status().ShowStatusBarUser(currentUser_.get());
}

bool OperatorLogin::ChangeDefaultPassword(OperatorAccount& candidate) {
  ChangePasswordDialog dialog(candidate, &window_);
  dialog.ExplainDefaultPassword();
  if (dialog.exec() == QDialog::Accepted) return true;
  candidate.LogUserAction(kActionLogout, nullptr);
  return false;
}

void OperatorLogin::ChangePasswordClicked() {
  // With nobody logged in, the Tools item does nothing.
  if (currentUser_ == nullptr) return;
  ChangePasswordDialog dialog(*currentUser_, &window_);
  dialog.exec();
}
