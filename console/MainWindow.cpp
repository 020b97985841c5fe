/*
 * Builds and runs the console's main window. The constructor creates the notifier, sheet host and
 * library sheets, then the menus, tabs, status bar and the 2-second timer; FormCreate resets state
 * after the engine starts and starts the timer; Shutdown takes it apart in order. Engine threads
 * reach the window only through Notifier, which queues each call onto the GUI thread. The status,
 * MAS status and user tabs hold the window's own sheets and the others the library's pages, while
 * an application-wide event filter turns tooltips into the help window's hints.
 */
#include "console/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHelpEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "console/Colors.h"
#include "console/ConsoleSheets.h"
#include "console/HelpWindow.h"
#include "console/MainSheetHost.h"
#include "console/OKCancelBox.h"
#include "console/Splash.h"
#include "console/StatusButton.h"
#include "console/Texts.h"
#include "foundation/Product.h"

// The engine's notifications, handed to the window by queued calls: the
// caller never waits for the window.
class MainWindow::Notifier final : public HostNotification {
 public:
  explicit Notifier(MainWindow* window) : window_(window) {}
  void OnNewAlarm() override { Post([](MainWindow* w) { w->OnNewAlarm(); }); }
  void OnRegisterResult(int result) override {
    Post([result](MainWindow* w) { w->OnRegisterResult(result); });
  }
  void OnMasText(std::string text) override {
    // The text is converted on the calling thread and captured by value, so the queued call owns
    // its copy.
    Post([text = QString::fromStdString(text)](MainWindow* w) { w->OnMasText(text); });
  }
  void OnConfigRefresh(int kind) override { Post([kind](MainWindow* w) { w->OnConfigRefresh(kind); }); }
  void OnDataReady(int kind) override { Post([kind](MainWindow* w) { w->OnDataReady(kind); }); }
  void OnRestartFailed(int code) override {
    // The signal is emitted from the GUI thread by the queued call, not from the engine's thread.
    Post([code](MainWindow* w) { emit w->restartFailed(code); });
  }

 private:
  template <class Call>
  void Post(Call call) {
    MainWindow* window = window_;
    // With QueuedConnection the caller returns at once; the lambda runs later in the window's
    // event loop, with the window as its context object.
    QMetaObject::invokeMethod(window, [window, call] { call(window); }, Qt::QueuedConnection);
  }
  MainWindow* const window_;
};

namespace {

struct SheetName {
  const char* objectName;
  int id;
  const char16_t* caption;
};

// Read by tab index in BuildSheets and SheetCaption; both alarm sheets share text 625.
constexpr SheetName kSheetNames[kSheetCount] = {
    {"SheetStatus", 625, u"Alarms"},
    {"SheetMASStatus", 625, u"Alarms"},
    {"SheetAccountManagement", 213, u"View Accounts"},
    {"SheetAutomation", 215, u"Automation"},
    {"SheetOrvalink", 216, u"Orvalink Subscriber Info"},
    {"SheetInstall", 217, u"Install Zarn"},
    {"SheetNetwork", 218, u"Network"},
    {"SheetUser", 219, u"View Users"},
    {"SheetCommandQueue", 552, u"Command Queue"},
    {"SheetQOS", 0, u"QOS"},
};

}  // namespace

// sheetHost_ reads setup_ after its move, which works because setup_ is declared before it;
// librarySheets_ holds the host by reference.
MainWindow::MainWindow(ConsoleSetup setup, QWidget* parent)
    : QMainWindow(parent),
      setup_(std::move(setup)),
      notifier_(std::make_unique<Notifier>(this)),
      sheetHost_(std::make_unique<MainSheetHost>(*this, *setup_.engine, setup_.supervisor)),
      librarySheets_(std::make_unique<ConsoleSheets>(*sheetHost_)) {
  setObjectName(QStringLiteral("frmMain"));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, toQColor(kWindowColor));
  setPalette(palette);
  // help_ exists before the event filter is installed, since eventFilter reads help_ on every
  // Leave event.
  help_ = new HelpWindow(this);
  menus_.Build();
  BuildSheets();
  status_.BuildStatusBar(*this);
  ConnectSheets();
  resize(1024, 720);
  // Only configured here; FormCreate starts the timer.
  timer1_.setInterval(2000);
  connect(&timer1_, &QTimer::timeout, this, &MainWindow::Timer1Timer);
  qApp->installEventFilter(this);
  // From here on the engine can deliver notifications; Shutdown clears the registration before
  // notifier_ is freed.
  SetHostNotification(notifier_.get());
}

// Running Shutdown here stops the engine's notifications and the history reads before the members
// they use are destroyed.
MainWindow::~MainWindow() { Shutdown(); }

void MainWindow::FormCreate(Splash* splash) {
  auto progress = [splash](const char* text) {
    if (splash != nullptr) splash->AddProgress(QString::fromLatin1(text));
  };
  // Kept false during preparation so the tab-change handler does not load the user list while
  // ApplyUserRights switches pages.
  formReady_ = false;
  alerts_ = AlertMemory{};
  progress("       Startup Language");
  UpdateTitle();
  progress("       Startup Security");
  ApplyUserRights();
  progress("       Startup Status");
  // Without a link both city and CSID are 0, and those zeros go to the history and the sheet host.
  const std::uint16_t primaryCity = setup_.engine->HasLink() ? setup_.engine->PrimaryCity() : 0;
  const std::uint16_t primaryCsid = setup_.engine->HasLink() ? setup_.engine->PrimaryCSID() : 0;
  history_.SetIdentity(primaryCity, primaryCsid);
  sheetHost_->SetCurrentCity(primaryCity);
  sheetHost_->SetCurrentCS(primaryCsid);
  alarm_.ResetNewAlarm();
  alarm_.UpdateAutoOverride();
  pageOffset_ = setup_.supervisor ? 100 : 0;
  progress("       Startup Subscribers");
  status_.ClearStatusBarTexts();
  if (setup_.engine->Monitor()) setup_.engine->Reconnect();
  progress("       Startup...");
  if (splash != nullptr) splash->RequestClose();
  // The timer starts only after all state is reset, so the first tick, 2 s later, sees the
  // prepared window.
  timer1_.start();
  formReady_ = true;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Rebuilt on every show, so the menu lists the language files found at that moment.
  menus_.BuildLanguagesMenu();
  FormActivate();
}

void MainWindow::FormActivate() {
  if (MASProtocol* mas = gpMASProtocol; mas != nullptr) {
    mas->SetNotifyWindow(true, [](std::string text) { NotifyHostMasText(std::move(text)); });
  }
}

void MainWindow::Shutdown() {
  // shutDown_ is shared by reference with TimerPause, so a tick in progress will not restart the
  // timer after this.
  if (shutDown_) return;
  shutDown_ = true;
  timer1_.stop();
  qApp->removeEventFilter(this);
  if (MASProtocol* mas = gpMASProtocol; mas != nullptr) mas->SetNotifyWindow(false, nullptr);
  // After this no engine thread calls into the window; queued calls still
  // pending are dropped with the window.
  SetHostNotification(nullptr);
  // The reads are stopped before the rows and sheets they feed are cleared.
  history_.StopAll();
  // Taking the sheets out of their tabs must not show another one.
  pages_->blockSignals(true);
  // Library pages are nulled in sheets_ before librarySheets_ is reset, so Sheet() returns null
  // for them rather than a freed pointer; the window's own pages stay.
  for (int i = 0; i < kSheetCount; ++i) {
    if (sheets_[i] == librarySheets_->Page(i)) sheets_[i] = nullptr;
  }
  librarySheets_.reset();
  history_.Clear();
  masStatus_.Clear();
  users_.Clear();
  login_.Forget();
}

bool MainWindow::ConfirmExit() {
  const Product* product = gpProduct;
  // The product name is cut to 70 characters; without a product the question reads "Exit ? "
  // followed by the confirmation text.
  const QString name = product != nullptr ? FromUtf16(product->ProductName()).left(70) : QString();
  OKCancelBox box(Text(222, u"Exit"), QStringLiteral("Exit %1? ").arg(name) + Text(354, u"Are You Sure?"), 2,
                  this);
  return box.exec() == QDialog::Accepted;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (ConfirmExit()) {
    event->accept();
    // Only an accepted box closes the window; Cancel ignores the event and the window stays open.
    emit exitRequested();
  } else {
    event->ignore();
  }
}

QWidget* MainWindow::Sheet(int index) const {
  return index >= 0 && index < kSheetCount ? sheets_[index] : nullptr;
}

QString MainWindow::SheetCaption(int index) const {
  // No range check here: index must lie in 0..kSheetCount-1.
  return Text(kSheetNames[index].id, kSheetNames[index].caption);
}

void MainWindow::BuildSheets() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  pages_ = new QTabWidget(central);
  pages_->setObjectName(QStringLiteral("PageZarn"));
  for (int i = 0; i < kSheetCount; ++i) {
    QWidget* page = nullptr;
    // The status, MAS status and user tabs use the window's own sheets; every other index, and any
    // of these whose Build returns null, takes the library's page.
    if (i == kSheetStatus) page = alarm_.Build(history_);
    if (i == kSheetMASStatus) page = masStatus_.Build();
    if (i == kSheetUser) page = users_.Build();
    if (page == nullptr) page = librarySheets_->Page(i);
    page->setObjectName(QString::fromLatin1(kSheetNames[i].objectName));
    sheets_[i] = page;
    pages_->addTab(page, SheetCaption(i));
  }
  // Each tab change recolours the captions; switching to the users tab after FormCreate also hides
  // the add-user panel and reloads the list.
  connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
    HighlightActiveSheet();
    if (index == kSheetUser && formReady_) {
      users_.ShowAddUserPanel(false);
      users_.LoadUserList();
    }
  });
  layout->addWidget(pages_, 1);
  QFrame* panel = status_.BuildPanel(central);
  layout->addWidget(panel);
  setCentralWidget(central);

  // Makes a click handler for one AlertMemory flag that clears the local alert only while that
  // flag is false. Example: a click on the clock button with databaseOK false clears the alert;
  // with it true nothing happens.
  auto clearWhenBad = [this](bool AlertMemory::*state) {
    return [this, state] {
      if (!(alerts_.*state)) alarm_.ClearLocalAlert();
    };
  };
  // These three buttons all follow databaseOK.
  for (int i : {kButtonDatabase, kButtonClock, kButtonSystem}) {
    connect(status_.Button(i), &StatusButton::clicked, this, clearWhenBad(&AlertMemory::databaseOK));
  }
  connect(status_.Button(kButtonPrivate), &StatusButton::clicked, this, clearWhenBad(&AlertMemory::privateOK));
  connect(status_.Button(kButtonMAS), &StatusButton::clicked, this, clearWhenBad(&AlertMemory::autoIPOK));
  connect(status_.Button(kButtonAutomation), &StatusButton::clicked, this,
          clearWhenBad(&AlertMemory::automationOK));
}

void MainWindow::HighlightActiveSheet() {
  QTabBar* bar = pages_->tabBar();
  for (int i = 0; i < bar->count(); ++i) {
    // The current tab is blue, the others use the palette's WindowText colour.
    bar->setTabTextColor(i, i == pages_->currentIndex() ? QColor(Qt::blue) : palette().color(QPalette::WindowText));
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Every tooltip event is swallowed, so Qt's own tooltip never shows; with fly-over help off, a
    // non-widget or an empty translation nothing shows at all.
    if (!menus_.FlyOverHelp() || widget == nullptr) return true;
    const QString text = Translated(widget->toolTip());
    if (text.isEmpty()) return true;
    // The hint appears 12 px right and 16 px below the cursor.
    help_->ShowHint(text, static_cast<QHelpEvent*>(event)->globalPos() + QPoint(12, 16));
    return true;
  }
  // A Leave event from any object hides a visible hint; the event still goes on to the base
  // filter.
  if (event->type() == QEvent::Leave && help_->isVisible()) help_->hide();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::OnNewAlarm() { alarm_.ShowNewAlarm(); }

void MainWindow::OnRegisterResult(int result) { emit registrationResult(result); }

void MainWindow::OnConfigRefresh(int kind) {
  // The site command is read and cleared for every kind, so a pending command is emitted once even
  // when no reload follows.
  const int command = setup_.engine->SiteCommand();
  setup_.engine->ClearSiteCommand();
  if (command != 0) emit siteCommandPending(command);
  if (kind != kConfigRefreshReload) return;
  // The engine's configuration is refreshed only in monitor mode; then only the five settings
  // sheets get configRefreshed.
  if (setup_.engine->Monitor()) setup_.engine->RefreshEngineConfig();
  const int sheet = pages_->currentIndex();
  if (sheet == kSheetOrvalink || sheet == kSheetAutomation || sheet == kSheetInstall ||
      sheet == kSheetNetwork || sheet == kSheetAccountManagement) {
    emit configRefreshed(sheet);
  }
}

void MainWindow::OnMasText(const QString& text) { masStatus_.ShowMasText(text); }

void MainWindow::OnDataReady(int kind) {
  // Any other kind is ignored.
  if (kind == kDataReadyAlarmHistory) history_.RefreshAlarmHistoryRows();
}
