#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include "CentralStation/Receiver/HostNotification.h"
#include "console/MainWindow.h"
#include "console/StatusBarPanel.h"
#include "console/StatusButton.h"
#include "console/Texts.h"
#include "foundation/LocalDateTime.h"
#include "platform/Clock.h"

namespace {

// Stops the main timer for the length of its handler and starts it again
// however the handler ends, unless the window is closing by then.
class TimerPause {
 public:
  TimerPause(QTimer& timer, const bool& closing) : timer_(timer), closing_(closing), wasActive_(timer.isActive()) {
    timer_.stop();
  }
  ~TimerPause() {
    if (wasActive_ && !closing_) timer_.start();
  }
  TimerPause(const TimerPause&) = delete;
  TimerPause& operator=(const TimerPause&) = delete;

 private:
  QTimer& timer_;
  const bool& closing_;
  const bool wasActive_;
};

QString Cut30(const QString& text) { return text.left(30); }

}  // namespace

void MainWindow::ApplyButton(StatusButton* button, const ButtonUpdate& update) {
  if (update.status) button->SetStatus(*update.status);
  if (update.text) button->SetText(Text(update.text->id, update.text->text));
  if (update.visible) button->setVisible(*update.visible);
}

void MainWindow::Timer1Timer() {
  TimerPause pause(timer1_, shutDown_);
  ConsoleEngine& engine = *setup_.engine;
  const bool monitor = engine.Monitor();

  const SystemView system = ComputeSystemButton(engine.SystemStatus(), monitor);
  buttons_[kButtonSystem]->SetStatus(system.status);
  buttons_[kButtonSystem]->SetText(Text(system.text.id, system.text.text));

  std::u16string clock;
  FormatLocalDateTime(platform::ToLocalTime(setup_.clock->Now()), clock);
  buttons_[kButtonClock]->SetText(FromUtf16(clock));

  const TickPlan plan = schedule_.Next(monitor);
  if (plan.evenTick) {
    if (plan.databaseStatus) ShowDatabaseStatus();
    if (plan.siteCheckin) engine.StartSiteCheckin();
    if (monitor && engine.TakeConfigRefreshMark()) OnConfigRefresh(kConfigRefreshReload);
    UpdateStatusBarTexts();
  }

  const int sheet = pages_->currentIndex();
  if (sheet == kSheetStatus) {
    btnDisplayNext_->setEnabled(engine.InManualMode());
    ShowNewAlarm();
    const bool commGrid = !monitor && engine.HasStation() && engine.AutomationMode() == 1 &&
                          engine.AutoAckMode() == 1;
    if (commGrid) {
      RefreshAlarmCommGrid();
    } else {
      StartGetAlarmHistory();
    }
  } else if (sheet == kSheetMASStatus && engine.AutomationMode() == 1) {
    RefreshAlarmCommGrid();
  }

  UpdateStatusPanel();

  if (IsAdmin()) {
    if (sheet == kSheetUser && engine.ThisRole() != 1) LoadUserList();
    emit adminTick(sheet);
  }

  if (alerts_.localAlert) {
    setup_.beeper->Beep();
    btnLocalSilence_->setStyleSheet(QStringLiteral("color: red;"));
  } else {
    btnLocalSilence_->setStyleSheet(QStringLiteral("color: black;"));
  }
}

void MainWindow::UpdateStatusBarTexts() {
  ConsoleEngine& engine = *setup_.engine;
  if (!setup_.supervisor) {
    if (!engine.HasListener()) {
      statusTexts_[0] = Text(639, u" ** Receiver: N/A **  ");
      statusTexts_[1] = Text(405, u" ** Supervision: N/A **  ");
    } else {
      statusTexts_[0] = engine.ThisRole() == 1 ? Text(401, u" ** Receiver: PRIMARY **  ")
                                               : Text(402, u" ** Receiver: SECONDARY **  ");
      statusTexts_[1] = engine.Supervision() ? Text(378, u" ** Supervision: ON **  ")
                                             : Text(379, u" ** Supervision: OFF **  ");
    }
  }
  for (int i = 0; i < 2; ++i) {
    statusTexts_[i] = Cut30(statusTexts_[i]);
    statusPanels_[i]->SetText(statusTexts_[i]);
  }
  ShowStatusBarUser();
}

void MainWindow::ShowStatusBarUser() {
  statusTexts_[2] = Cut30(currentUser_ != nullptr
                              ? Text(352, u"User") + QStringLiteral(": ") + FromUtf16(currentUser_->Name())
                              : Text(406, u"User: N/A"));
  statusPanels_[2]->SetText(statusTexts_[2]);
}

void MainWindow::UpdateStatusPanel() {
  ConsoleEngine& engine = *setup_.engine;
  PanelContext context;
  context.monitor = engine.Monitor();
  context.serviceConnected = engine.ServiceConnected();
  context.supervisor = setup_.supervisor;
  const StatusInputs inputs = engine.Inputs();
  const StatusPanelView view = ComputeStatusPanel(inputs, context, alerts_);
  ApplyButton(buttons_[kButtonService], view.service);
  ApplyButton(buttons_[kButtonAutomation], view.automation);
  ApplyButton(buttons_[kButtonMAS], view.mas);
  ApplyButton(buttons_[kButtonPrivate], view.network);
  btnTest_->setVisible(view.testButtonShown);
  btnTest_->setEnabled(view.testButtonShown);
  if (view.reconnect) engine.Reconnect();
}

void MainWindow::ShowDatabaseStatus() {
  int mirror = 0;
  const bool connected = setup_.engine->DatabaseTest(mirror);
  const DatabaseView view = ComputeDatabaseButton(connected, mirror, alerts_);
  buttons_[kButtonDatabase]->SetStatus(view.status);
  buttons_[kButtonDatabase]->SetText(Text(view.text.id, view.text.text));
  if (view.freshConnection) setup_.engine->FreshDatabaseConnection();
}

void MainWindow::ClearLocalAlert() {
  alerts_.localAlert = false;
  btnLocalSilence_->setStyleSheet(QStringLiteral("color: black;"));
}
