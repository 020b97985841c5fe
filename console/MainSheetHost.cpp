/*
 * Implements the SheetHost interface over the main window and the engine. State queries read the
 * engine, the window's AlertMemory and its log-in; the status link goes through the global
 * SVCStatusHandler; the message helpers open modal boxes parented to the window, each using the
 * application's display name when the caption is empty.
 */
#include "console/MainSheetHost.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "CommonSVCMonComm/SVCStatusHandler.h"
#include "console/ConsoleEngine.h"
#include "console/MainWindow.h"
#include "console/OKCancelBox.h"

namespace {

QString Caption(const QString& caption) {
  return caption.isEmpty() ? QApplication::applicationDisplayName() : caption;
}

}  // namespace

bool MainSheetHost::MonitorMode() const { return engine_.Monitor(); }

bool MainSheetHost::DatabaseOnline() const { return window_.Alerts().databaseOK; }

bool MainSheetHost::AdministratorLoggedIn() const {
  const OperatorAccount* user = window_.Login().CurrentUser();
  // Only level 0 counts as an administrator here; with nobody logged in the answer is false.
  return user != nullptr && user->Level() == 0;
}

bool MainSheetHost::SendStatusCommand(const char* text, int length) {
  SVCStatusHandler* handler = gpSVCStatusHandler;
  // A missing handler and a StartSession result of zero or less are both reported as failure.
  return handler != nullptr && handler->StartSession(length, text) > 0;
}

ServiceStatus MainSheetHost::LastServiceStatus() const {
  const SVCStatusHandler* handler = gpSVCStatusHandler;
  // With no handler a value-initialized ServiceStatus is returned.
  return handler != nullptr ? handler->GetServiceStatus() : ServiceStatus{};
}

void MainSheetHost::ShowMessage(const QString& caption, const QString& text) {
  QMessageBox::information(&window_, Caption(caption), text);
}

bool MainSheetHost::AskOkCancel(const QString& caption, const QString& text) {
  OKCancelBox box(Caption(caption), text, 2, &window_);
  return box.exec() == QDialog::Accepted;
}

bool MainSheetHost::AskYesNo(const QString& caption, const QString& text) {
  return QMessageBox::question(&window_, Caption(caption), text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool MainSheetHost::AskSecret(const QString& caption, const QString& prompt, QString& answer) {
  bool ok = false;
  const QString text =
      QInputDialog::getText(&window_, Caption(caption), prompt, QLineEdit::Password, QString(), &ok);
  // `answer` keeps its old value when the dialog is cancelled.
  if (ok) answer = text;
  return ok;
}

void MainSheetHost::AutomationSaved() {
  window_.Alarm().UpdateAutoOverride();
  // The alarm tabs are recomputed because UpdateAlarmSheetTabs depends on the engine's automation
  // and auto-ack modes, which a save can change.
  window_.UpdateAlarmSheetTabs();
}
