#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <stop_token>

#include <QMainWindow>
#include <QTimer>

#include "console/AlarmRows.h"
#include "console/Beeper.h"
#include "console/ConsoleEngine.h"
#include "console/HistoryReads.h"
#include "console/OperatorAccount.h"
#include "console/Rights.h"
#include "console/StatusPanel.h"
#include "console/TickSchedule.h"
#include "data/DbId.h"
#include "platform/Clock.h"

class AlarmCommModel;
class AlarmMemoryModel;
class ConsoleSheets;
class HelpWindow;
class MainSheetHost;
class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QComboBox;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class Splash;
class StatusBarPanel;
class StatusButton;
class UserListModel;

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

// The console's main window: the sheets, the status panel and status bar,
// the 2-s main timer, the menus, the engine's notifications (delivered by
// queued calls on the GUI thread), the alarm sheets, the log-in and the
// users sheet. Every handler runs on the GUI thread; the engine's locks are
// held only to copy rows, never while a widget changes or an event runs.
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

  // Alarm sheets.
  void ShowNewAlarm();
  void DisplayNextAlarm();
  bool StartGetAlarmHistory();
  void RefreshAlarmCommGrid();
  void AddMASCommText(const QString& text);
  void UpdateAutoOverride();
  void UpdateAlarmSheetTabs();
  void ClearLocalAlert();

  // Log-in and users.
  void DoLogin();
  void ApplyUserRights();
  void LoadUserList();
  const Rights& CurrentRights() const { return rights_; }
  OperatorAccount* CurrentUser() const { return currentUser_.get(); }

  // The engine's notifications, on the GUI thread.
  void OnNewAlarm();
  void OnRegisterResult(int result);
  void OnMasText(const QString& text);
  void OnConfigRefresh(int kind);
  void OnDataReady(int kind);

  // For the lead's wiring of the sheets built elsewhere and for tests.
  QTabWidget* Pages() const { return pages_; }
  // The page of tab `index`; null for the library's sheets after Shutdown.
  QWidget* Sheet(int index) const;
  StatusButton* Button(int index) const;
  QString StatusBarText(int panel) const;
  QTableView* AlarmMemoryGrid() const { return memoryGrid_; }
  QTableView* AlarmCommGrid() const { return commGrid_; }
  QTableView* UserGrid() const { return userGrid_; }
  QLineEdit* AlarmText() const { return txtAlarms_; }
  QPushButton* DisplayNextButton() const { return btnDisplayNext_; }
  QCheckBox* AutoOverride() const { return chkAutoOverride_; }
  QPlainTextEdit* MASCommMemo() const { return masMemo_; }
  QPushButton* AddUserButton() const { return btnAddUser_; }
  QPushButton* DeleteUserButton() const { return btnDeleteUser_; }
  QAction* LogoutAction() const { return mnuLogout_; }
  QAction* FlyOverHelpAction() const { return mnuFlyHelp_; }
  HelpWindow* Hint() const { return help_; }
  const AlertMemory& Alerts() const { return alerts_; }
  AlertMemory& Alerts() { return alerts_; }
  bool HistoryBusy() const { return historyGate_.Busy(); }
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
  class Notifier;

  void BuildMenus();
  void BuildSheets();
  // The signals of the window to the sheets of the console's library and
  // theirs to the window.
  void ConnectSheets();
  QWidget* BuildAlarmSheet();
  QWidget* BuildMASSheet();
  QWidget* BuildUserSheet();
  void BuildStatusPanel();
  void UpdateStatusPanel();
  void ShowDatabaseStatus();
  void ApplyButton(StatusButton* button, const struct ButtonUpdate& update);
  void UpdateStatusBarTexts();
  // The status bar's user text: who is logged in.
  void ShowStatusBarUser();
  void UpdateTitle();
  // After a language change: the title, the menus, the tabs, the grids'
  // headings, the library's sheets (ConsoleSheets::Retranslate), the status
  // panel and the users list in the new language.
  void Retranslate();
  QString SheetCaption(int index) const;
  void BuildLanguagesMenu();
  void HighlightActiveSheet();
  // Makes sheet `index` the active page and shows it, though its tab may be
  // hidden (the alarm view of somebody who is not an administrator).
  void ShowAlarmSheet(int index);
  void RefreshAlarmHistoryRows();
  void ClickedAutoOverride(bool checked);
  void LogoutClicked();
  void ChangePasswordClicked();
  // After a log-in with the installation's default password: the password
  // dialog, which must end with a new password. False (and an audited
  // log-out) when it was cancelled; the candidate is then not logged in.
  bool ChangeDefaultPassword(OperatorAccount& candidate);
  void ShowAddUserPanel(bool show);
  void SaveNewUser();
  void DeleteSelectedUser();
  void SetUserGridEditable(bool editable);
  bool EditUser(DbId operatorId, const std::u16string& name, int level);
  bool IsPrimary() const;
  bool IsAdmin() const;
  void OpenWebPage(const QString& address);

  ConsoleSetup setup_;
  std::unique_ptr<Notifier> notifier_;
  // The sheets' host goes after the sheets (declared after it).
  std::unique_ptr<MainSheetHost> sheetHost_;
  std::unique_ptr<ConsoleSheets> librarySheets_;
  bool shutDown_ = false;
  bool formReady_ = false;
  bool flyOverHelp_ = true;
  int pageOffset_ = 0;
  std::uint16_t primaryCity_ = 0, primaryCsid_ = 0;
  AlertMemory alerts_;
  TickSchedule schedule_;
  QTimer timer1_;
  Rights rights_;
  std::unique_ptr<OperatorAccount> currentUser_;
  AlarmHistoryGate historyGate_;
  // Whether the last history read that reported succeeded; set by its
  // thread before it reports.
  std::shared_ptr<std::atomic<bool>> historyReadOK_ = std::make_shared<std::atomic<bool>>(true);
  HistoryReads historyReads_;

  QTabWidget* pages_ = nullptr;
  QWidget* sheets_[kSheetCount] = {};
  StatusButton* buttons_[7] = {};
  QLabel* lblRecoveryMode_ = nullptr;
  StatusBarPanel* statusPanels_[3] = {};
  QString statusTexts_[3];
  HelpWindow* help_ = nullptr;

  AlarmMemoryModel* memoryModel_ = nullptr;
  AlarmCommModel* commModel_ = nullptr;
  QTableView* memoryGrid_ = nullptr;
  QTableView* commGrid_ = nullptr;
  QLabel* lblNewAlarm_ = nullptr;
  QLineEdit* txtAlarms_ = nullptr;
  QLineEdit* txtNewAlarmDesc_ = nullptr;
  QPushButton* btnDisplayNext_ = nullptr;
  QPushButton* btnTest_ = nullptr;
  QCheckBox* chkAutoOverride_ = nullptr;
  QPushButton* btnLocalSilence_ = nullptr;
  QPlainTextEdit* masMemo_ = nullptr;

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

  QAction* mnuLogout_ = nullptr;
  QAction* mnuFlyHelp_ = nullptr;
  QAction* mnuTrace_ = nullptr;
  QAction* mnuNetTrace_ = nullptr;
  QAction* mnuChangePassword_ = nullptr;
  QAction* mnuViewUserLog_ = nullptr;
  QAction* mnuMetrics_ = nullptr;
  QAction* mnuExport_ = nullptr;
  QMenu* mnuLanguages_ = nullptr;
};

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
