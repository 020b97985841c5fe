/*
 * Gathers the log-in, engine and build flags into RightsInputs, turns them into Rights with
 * ComputeRights, and applies the result to the menus, the alarm sheet's controls and each tab's
 * page and visibility. ShowAlarmSheet makes a page current and visible even when its tab is
 * hidden. UpdateAlarmSheetTabs picks which of the two alarm tabs an administrator sees from the
 * engine's modes.
 */
#include <QApplication>
#include <QTabWidget>

#include "CentralStation/Receiver/EngineSettings.h"
#include "console/MainWindow.h"

void MainWindow::ApplyUserRights() {
  ConsoleEngine& engine = *setup_.engine;
  RightsInputs in;
  in.hasUser = login_.CurrentUser() != nullptr;
  in.admin = login_.IsAdmin();
  in.primary = users_.IsPrimary();
  in.supervisor = setup_.supervisor;
  in.monitor = engine.Monitor();
  in.directMode = DirectMode;
  in.enterpriseMode = EnterpriseMode;
  in.hiddenOverride = HiddenOverride;
  in.qosEnabled = engine.QOSEnabled();
  // True only when AutomationMode and AutoAckMode both return 1; any other pair gives false.
  in.displayModeIP = engine.AutomationMode() == 1 && engine.AutoAckMode() == 1;
  in.showMetric = ShowMetric;
  in.receiveMode = engine.ReceiveMode();
  in.pcsExists = engine.HasListener();
  in.sharedCipher = engine.SharedCipher();
  rights_ = ComputeRights(in);

  menus_.ApplyRights(rights_);
  alarm_.ShowControls(rights_.alarmControlsShown);
  // rights_.sheets is indexed like the tabs, so entry i sets both the enabled state of sheets_[i]
  // and the visibility of tab i.
  for (int i = 0; i < kSheetCount; ++i) {
    sheets_[i]->setEnabled(rights_.sheets[i].enabled);
    pages_->setTabVisible(i, rights_.sheets[i].tabShown);
  }
  // A negative shownSheet keeps the current page and only recolours the captions; zero or more
  // switches to that sheet.
  if (rights_.shownSheet >= 0) {
    ShowAlarmSheet(rights_.shownSheet);
  } else {
    HighlightActiveSheet();
  }
}

void MainWindow::ShowAlarmSheet(int index) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  pages_->setCurrentIndex(index);
  // Hiding a tab hides its page as well, and selecting the page that is
  // already current does not show it again: the alarm view is shown here,
  // whether its tab is hidden or not.
  pages_->widget(index)->show();
  QApplication::restoreOverrideCursor();
}

void MainWindow::UpdateAlarmSheetTabs() {
  ConsoleEngine& engine = *setup_.engine;
  const bool admin = login_.IsAdmin();
  // Non-administrators get neither tab; for an administrator exactly one shows, since ip and !ip
  // split the cases. Example: station present, not monitor, both modes 1 gives the MAS status tab,
  // with the status tab hidden.
  const bool ip = engine.HasStation() && !engine.Monitor() && engine.AutomationMode() == 1 &&
                  engine.AutoAckMode() == 1;
  pages_->setTabVisible(kSheetMASStatus, ip && admin);
  pages_->setTabVisible(kSheetStatus, !ip && admin);
}
