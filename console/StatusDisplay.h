#pragma once
#include <QString>

#include "console/StatusPanel.h"
#include "platform/Clock.h"

class ConsoleEngine;
class OperatorAccount;
class QFrame;
class QLabel;
class QMainWindow;
class QWidget;
class StatusBarPanel;
class StatusButton;

// Indexes of the status buttons (Button()).
enum StatusButtonIndex : int {
  kButtonSystem = 0,
  kButtonClock,
  kButtonDatabase,
  kButtonAutomation,
  kButtonMAS,
  kButtonPrivate,
  kButtonService
};

// The status panel `PanelStatus` at the foot of the main window (its seven
// status buttons and `lblRecoveryMode`) and the status bar's three panels,
// with their refresh by the main timer. The widgets are the window's
// children; `engine` and `alerts` must outlive this. GUI thread only.
class StatusDisplay {
 public:
  StatusDisplay(ConsoleEngine& engine, bool supervisor, AlertMemory& alerts)
      : engine_(engine), supervisor_(supervisor), alerts_(alerts) {}
  StatusDisplay(const StatusDisplay&) = delete;
  StatusDisplay& operator=(const StatusDisplay&) = delete;

  // Builds the status panel as a child of `parent` and returns it.
  QFrame* BuildPanel(QWidget* parent);
  // Adds the three panels to `window`'s status bar.
  void BuildStatusBar(QMainWindow& window);

  // The system button from the engine's status, the clock button `now`.
  void ShowSystemAndClock(const platform::LocalTime& now);
  // The database button from a database test; a fresh connection is asked
  // for where the test says so.
  void ShowDatabaseStatus();
  // The service, automation, automation-over-IP and network buttons; the
  // view they were set from (the test button and the reconnect are the
  // window's).
  StatusPanelView UpdateButtons();
  // The receiver and supervision texts (receiver console only), cut to 30
  // characters, then the user text.
  void UpdateStatusBarTexts(const OperatorAccount* user);
  // The user text: who is logged in (`user`, null for nobody).
  void ShowStatusBarUser(const OperatorAccount* user);
  // Forgets the texts shown (the window's preparation).
  void ClearStatusBarTexts();
  // "R" in `lblRecoveryMode` while the accounts sheet shows recovery mode.
  void ShowRecoveryMode(bool on);

  // Button `index` (StatusButtonIndex); null out of range.
  StatusButton* Button(int index) const;
  // The text of status-bar panel `panel` (0..2); empty out of range.
  QString StatusBarText(int panel) const;

 private:
  void ApplyButton(StatusButton* button, const ButtonUpdate& update);

  ConsoleEngine& engine_;
  const bool supervisor_;
  AlertMemory& alerts_;
  StatusButton* buttons_[7] = {};
  QLabel* lblRecoveryMode_ = nullptr;
  StatusBarPanel* statusPanels_[3] = {};
  QString statusTexts_[3];
};
