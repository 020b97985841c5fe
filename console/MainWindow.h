#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include <QMainWindow>
#include <QTimer>

#include "console/AlarmHistory.h"
#include "console/AlarmSheet.h"
#include "console/Beeper.h"
#include "console/ConsoleEngine.h"
#include "console/MASStatusSheet.h"
#include "console/MainMenus.h"
#include "console/OperatorLogin.h"
#include "console/Rights.h"
#include "console/StatusDisplay.h"
#include "console/TickSchedule.h"
#include "console/UserSheet.h"
#include "platform/Clock.h"

class ConsoleSheets;
class HelpWindow;
class MainSheetHost;
class QTabWidget;
class Splash;

// What the main window is built over.
struct ConsoleSetup {
  bool supervisor = false;
  ConsoleEngine* engine = nullptr;  // must outlive the window
  Beeper* beeper = nullptr;         // must outlive the window
  const platform::Clock* clock = &platform::SystemClock();  // the clock button's; must outlive the window
  // A new placeholder account for each log-in.
  std::function<std::unique_ptr<OperatorAccount>()> makeAccount;
  // The alarm-history read, run on a list thread: fills LatestMessageList
  // (data/PData.h) and returns its result; after a failed read the grid
  // keeps the rows it shows. `stop` is asked for at the
  // window's end, which waits for the read to return; a read that can
  // ends early then.
  std::function<bool(std::uint16_t city, std::uint16_t csid, std::stop_token stop)> readHistory;
};

// The console's main window: the frame that ties its parts together. It
// holds the tabs `PageZarn` and their sheets, the 2-s main timer, the
// engine's notifications (delivered by queued calls on the GUI thread), the
// rights of whoever is logged in, the language and the title, and hands out
// its parts: the menus (MainMenus), the status panel and status bar
// (StatusDisplay), the log-in (OperatorLogin), the alarm sheets (AlarmSheet
// with AlarmHistory, MASStatusSheet) and the users sheet (UserSheet).
// Every handler runs on the GUI thread; the engine's locks are held only
// to copy rows, never while a widget changes or an event runs.
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(ConsoleSetup setup, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The window's preparation after a good engine start; progress lines go
  // to `splash` when given.
  void FormCreate(Splash* splash);
  // Registers the automation traffic lines (once shown).
  void FormActivate();
  // The end: timer off, the history reads stopped and joined, the sheets and windows of the
  // console's library and their ports deleted; the engine is stopped and
  // deleted after it. Idempotent.
  void Shutdown();

  // Switches the console to language `newId` (ChangeLanguage, which falls
  // back to English) and translates the window and its sheets again.
  void SetLanguage(int newId);

  // The exit question; true for OK.
  bool ConfirmExit();

  // The main timer's tick (also called by tests).
  void Timer1Timer();

  // Which alarm sheet's tab an administrator sees: the automation over
  // IP's in display mode IP (not in monitor mode), else the other.
  void UpdateAlarmSheetTabs();

  // The rights of whoever is logged in, applied to the menus, the alarm
  // sheet's controls and the sheets and their tabs.
  void ApplyUserRights();
  const Rights& CurrentRights() const { return rights_; }

  // The window's parts.
  MainMenus& Menus() { return menus_; }
  StatusDisplay& Status() { return status_; }
  OperatorLogin& Login() { return login_; }
  const OperatorLogin& Login() const { return login_; }
  AlarmSheet& Alarm() { return alarm_; }
  AlarmHistory& History() { return history_; }
  MASStatusSheet& MASStatus() { return masStatus_; }
  UserSheet& Users() { return users_; }

  // For the lead's wiring of the sheets built elsewhere and for tests.
  QTabWidget* Pages() const { return pages_; }
  // The page of tab `index`; null for the library's sheets after Shutdown.
  QWidget* Sheet(int index) const;
  HelpWindow* Hint() const { return help_; }
  const AlertMemory& Alerts() const { return alerts_; }
  AlertMemory& Alerts() { return alerts_; }
  QTimer& MainTimer() { return timer1_; }
  // Set once the window's preparation ended (the automation sheet's save
  // asks its queue question only then).
  bool FormReady() const { return formReady_; }
  // The page offset of the accounts sheet: 100 in the supervisor console.
  int PageOffset() const { return pageOffset_; }

 signals:
  // Each main-timer tick, after the window's own steps, while an
  // administrator is logged in, with the active sheet's index: the sheets
  // built elsewhere refresh themselves on it.
  void adminTick(int sheet);
  // A configuration reload reached the window while `sheet` (one of the
  // five settings sheets) is active: that sheet reloads its controls.
  void configRefreshed(int sheet);
  // The dispatcher's pending console action after a site check-in: 6 (in
  // monitor mode the network sheet sends the configuration refresh) or 4
  // (the automation sheet sends the automation test).
  void siteCommandPending(int command);
  // The engine's network-service registration result, for the network
  // sheet (which reads the service's itself in monitor mode).
  void registrationResult(int result);
  // The operator confirmed closing the window: the program ends.
  void exitRequested();
  // A restart the engine ran on its own failed with `code`: the program
  // ends as after a failed start.
  void restartFailed(int code);
  // The menu items that show the windows built elsewhere.
  void showTraceWindow();
  void showNetTraceWindow();
  void showMetricsWindow();
  void exportSubscribers();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The engine's notifications (HostNotification), handed to the window by
  // queued calls, and their handlers on the GUI thread.
  class Notifier;
  void OnNewAlarm();
  void OnRegisterResult(int result);
  void OnMasText(const QString& text);
  // A site check-in's pending action (siteCommandPending); after a reload
  // (and in monitor mode the engine's configuration refreshed) the shown
  // settings sheet's configRefreshed.
  void OnConfigRefresh(int kind);
  void OnDataReady(int kind);

  void BuildSheets();
  // The signals of the window to the sheets of the console's library and
  // theirs to the window.
  void ConnectSheets();
  // The status panel's buttons, then the alarm sheet's test button and a
  // reconnect as the panel's view asks.
  void UpdateStatusPanel();
  void UpdateTitle();
  // After a language change: the title, the menus, the tabs, the grids'
  // headings, the library's sheets (ConsoleSheets::Retranslate), the status
  // panel and the users list in the new language.
  void Retranslate();
  QString SheetCaption(int index) const;
  void HighlightActiveSheet();
  // Makes sheet `index` the active page and shows it, though its tab may be
  // hidden (the alarm view of somebody who is not an administrator).
  void ShowAlarmSheet(int index);

  ConsoleSetup setup_;
  std::unique_ptr<Notifier> notifier_;
  // The sheets' host goes after the sheets (declared after it).
  std::unique_ptr<MainSheetHost> sheetHost_;
  std::unique_ptr<ConsoleSheets> librarySheets_;
  bool shutDown_ = false;
  bool formReady_ = false;
  int pageOffset_ = 0;
  MainMenus menus_{*this};
  AlertMemory alerts_;
  StatusDisplay status_{*setup_.engine, setup_.supervisor, alerts_};
  TickSchedule schedule_;
  QTimer timer1_;
  Rights rights_;
  OperatorLogin login_{*this, setup_, shutDown_};
  UserSheet users_{*this, *setup_.engine, alerts_, login_};
  MASStatusSheet masStatus_{*this, *setup_.engine};
  AlarmHistory history_{*this, setup_.readHistory, alerts_};
  AlarmSheet alarm_{*this, *setup_.engine, alerts_, login_};

  QTabWidget* pages_ = nullptr;
  QWidget* sheets_[kSheetCount] = {};
  HelpWindow* help_ = nullptr;
};

