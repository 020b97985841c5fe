#include <QLabel>
#include <QTabWidget>

#include "console/ConsoleSheets.h"
#include "console/MainSheetHost.h"
#include "console/MainWindow.h"

namespace {

// Shows a Tools window and brings it to the front.
void Present(QWidget& window) {
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace

void MainWindow::ConnectSheets() {
  ConsoleSheets& s = *librarySheets_;
  SheetAccountManagement* accounts = &s.Accounts();
  SheetAutomation* automation = &s.Automation();
  SheetOrvalink* orvalink = &s.Orvalink();
  SheetInstall* install = &s.Install();
  SheetNetwork* network = &s.Network();
  SheetCommandQueue* queue = &s.CommandQueue();
  // Every connection ends with the accounts sheet, the last of the
  // library's widgets to be deleted; the window emits nothing meanwhile.

  // Showing a sheet, and a configuration reload while it is shown, load
  // its controls.
  auto load = [accounts, automation, orvalink, install, network](int index) {
    switch (index) {
      case kSheetAccountManagement: accounts->ShowSheet(); break;
      case kSheetAutomation: automation->LoadAutomationSheet(); break;
      case kSheetOrvalink: orvalink->ShowSheet(); break;
      case kSheetInstall: install->ShowSheet(); break;
      case kSheetNetwork: network->LoadNetworkSheet(); break;
      default: break;
    }
  };
  connect(pages_, &QTabWidget::currentChanged, accounts, load);
  connect(this, &MainWindow::configRefreshed, accounts, load);

  connect(this, &MainWindow::adminTick, accounts, [this, accounts, orvalink, install, queue](int index) {
    switch (index) {
      case kSheetAccountManagement: accounts->Tick(); break;
      case kSheetOrvalink: orvalink->Tick(); break;
      case kSheetInstall: install->Tick(); break;
      case kSheetCommandQueue:
        if (alerts_.databaseOK) queue->Tick();
        break;
      default: break;
    }
  });

  // A site check-in asked the service (monitor mode) for a configuration
  // reload or an automation test.
  connect(this, &MainWindow::siteCommandPending, accounts, [this](int command) {
    if (!setup_.engine->Monitor()) return;
    ConsoleSheets& sheets = *librarySheets_;
    if (command == 6) sheets.Commands().SendConfigRefresh(false);
    if (command == 4) sheets.Commands().SendAutoTest();
  });

  connect(this, &MainWindow::registrationResult, orvalink, &SheetOrvalink::ShowRegistrationResult);
  connect(accounts, &SheetAccountManagement::recoveryModeShown, this,
          [this](bool on) { status_.ShowRecoveryMode(on); });
  connect(queue, &SheetCommandQueue::databaseNotConnected, this,
          [this] { users_.ShowDatabaseNotConnected(); });

  connect(this, &MainWindow::exportSubscribers, accounts, &SheetAccountManagement::ExportSubscribers);
  connect(this, &MainWindow::showTraceWindow, accounts, [this] { Present(librarySheets_->Trace()); });
  connect(this, &MainWindow::showNetTraceWindow, accounts, [this] { Present(librarySheets_->NetTrace()); });
  connect(this, &MainWindow::showMetricsWindow, accounts, [this] { Present(librarySheets_->Metrics()); });
}
