/*
 * Runs the main timer's tick while TimerPause holds the timer stopped. It shows the clock, then on
 * even ticks from TickSchedule the database status, site check-in, a pending configuration reload
 * and the status bar texts, then refreshes the active alarm sheet, redraws the status panel, emits
 * adminTick for administrators and finally sounds the local alert.
 */
#include <QPushButton>
#include <QTabWidget>

#include "CentralStation/Receiver/HostNotification.h"
#include "console/MainWindow.h"
#include "platform/Clock.h"

namespace {

// Stops the main timer for the length of its handler and starts it again
// however the handler ends, unless the window is closing by then.
class TimerPause {
 public:
  // wasActive_ is read before stop(), so a timer that was not running stays stopped after the
  // handler.
  TimerPause(QTimer& timer, const bool& closing) : timer_(timer), closing_(closing), wasActive_(timer.isActive()) {
    timer_.stop();
  }
  ~TimerPause() {
    // closing_ refers to the window's shut-down flag, so a Shutdown during the handler keeps the
    // timer from starting again.
    if (wasActive_ && !closing_) timer_.start();
  }
  TimerPause(const TimerPause&) = delete;
  TimerPause& operator=(const TimerPause&) = delete;

 private:
  QTimer& timer_;
  const bool& closing_;
  const bool wasActive_;
};

}  // namespace

void MainWindow::Timer1Timer() {
  TimerPause pause(timer1_, shutDown_);
  ConsoleEngine& engine = *setup_.engine;
  const bool monitor = engine.Monitor();

  status_.ShowSystemAndClock(platform::ToLocalTime(setup_.clock->Now()));

  const TickPlan plan = schedule_.Next(monitor);
  if (plan.evenTick) {
    if (plan.databaseStatus) status_.ShowDatabaseStatus();
    if (plan.siteCheckin) engine.StartSiteCheckin();
    // TakeConfigRefreshMark consumes the mark, so each refresh request leads to one reload.
    if (monitor && engine.TakeConfigRefreshMark()) OnConfigRefresh(kConfigRefreshReload);
    status_.UpdateStatusBarTexts(login_.CurrentUser());
  }

  const int sheet = pages_->currentIndex();
  if (sheet == kSheetStatus) {
    alarm_.DisplayNextButton()->setEnabled(engine.InManualMode());
    alarm_.ShowNewAlarm();
    const bool commGrid = !monitor && engine.HasStation() && engine.AutomationMode() == 1 &&
                          engine.AutoAckMode() == 1;
    // Same condition as UpdateAlarmSheetTabs' ip test: the comm grid is refreshed instead of
    // starting a history read.
    if (commGrid) {
      masStatus_.RefreshAlarmCommGrid();
    } else {
      history_.StartGetAlarmHistory();
    }
  } else if (sheet == kSheetMASStatus && engine.AutomationMode() == 1) {
    masStatus_.RefreshAlarmCommGrid();
  }

  UpdateStatusPanel();

  if (login_.IsAdmin()) {
    // The user list reloads on every tick only while the users tab is active and ThisRole is not
    // 1.
    if (sheet == kSheetUser && engine.ThisRole() != 1) users_.LoadUserList();
    emit adminTick(sheet);
  }

  alarm_.SoundLocalAlert(*setup_.beeper);
}

void MainWindow::UpdateStatusPanel() {
  const StatusPanelView view = status_.UpdateButtons();
  alarm_.ShowTestButton(view.testButtonShown);
  if (view.reconnect) setup_.engine->Reconnect();
}

