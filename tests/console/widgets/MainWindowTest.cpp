/*
 * Tests the console main window through a ConsoleFixture that provides the window together with a
 * fake engine, beeper, operator store and clock. Each test sets the fakes' values and then drives
 * the window directly: it calls the timer tick, the login, alarm and history calls, menu actions
 * and scripted dialogs. It then checks widget state, the fakes' counters and pixels of window
 * grabs. Helpers fill the process-wide history list under its mutex, count pixels in screenshots
 * and answer modal dialogs from a zero-interval timer. History reads run on another thread and
 * report back by a queued call, so those tests pump posted events until the busy flag drops.
 */
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <future>
#include <thread>
#include <mutex>

#include <gtest/gtest.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QDialog>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "CentralStation/Receiver/HostNotification.h"
#include "FakeConsole.h"
#include "console/ChangePasswordDialog.h"
#include "console/Colors.h"
#include "console/GridModels.h"
#include "console/LoginDialog.h"
#include "console/HelpWindow.h"
#include "console/OKCancelBox.h"
#include "console/Texts.h"
#include "foundation/LocalDateTime.h"
#include "console/Sheets/Ipv4PartsEdit.h"
#include "console/Sheets/MetricsWindow.h"
#include "console/Sheets/NetTraceWindow.h"
#include "console/Sheets/SheetAccountManagement.h"
#include "console/Sheets/SheetAutomation.h"
#include "console/Sheets/SheetCommandQueue.h"
#include "console/Sheets/SheetInstall.h"
#include "console/Sheets/SheetNetwork.h"
#include "console/Sheets/SheetOrvalink.h"
#include "console/Sheets/SheetQOS.h"
#include "console/Sheets/SubscriberPageModel.h"
#include "console/Sheets/TraceWindow.h"
#include "console/StatusBarPanel.h"
#include "console/StatusButton.h"
#include "data/PData.h"
#include "data/User.h"
#include "foundation/Language.h"
#include "tests/support/LocalePath.h"
#include "tests/support/TempHome.h"
#include "tests/console/Sheets/support/GridChecks.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/WaitUntil.h"

namespace {

// Starting inputs with automation on, in mode 2 and up, and option mask 1. Tests that need the
// automation down copy these and then clear automationUp.
StatusInputs SerialUp() {
  StatusInputs in;
  in.automationOn = 1;
  in.automationMode = 2;
  in.automationUp = 1;
  in.optionMask = 1;
  return in;
}

// Fills the data layer's history list with `count` rows (at most 30).
void FillHistory(int count) {
  // The mutex is held because a history read on another thread fills and clears the same list.
  // Every field cycles on i % 30, so row 30 repeats row 0: i = 5 gives minute 35, number 1105 and
  // "005", and its event is events[5], "AC Power Loss".
  std::lock_guard<std::mutex> lock(PData::LatestMessageListLock);
  PData::LatestMessageList.clear();
  const char* events[] = {"Burglary", "Fire", "Panic", "Opening", "Closing", "AC Power Loss"};
  for (int i = 0; i < count; ++i) {
    LatestMessageRec rec;
    std::snprintf(rec.line, sizeof rec.line, "A Pri 18:%02d:13 12/15/2026 5012 18 %04d 01 0%02d", 30 + i % 30,
                  1100 + i % 30, i % 30);
    std::snprintf(rec.second, sizeof rec.second, "%s", events[i % 6]);
    PData::LatestMessageList.push_back(rec);
  }
}

// Tests that fill the global list call this at the end, so no rows leak into the next test.
void ClearHistory() {
  std::lock_guard<std::mutex> lock(PData::LatestMessageListLock);
  PData::LatestMessageList.clear();
}

// Whether the window's screenshot shows the alarm history: the grid's
// background, right of its texts, where the window has it.
bool ScreenShowsAlarmHistory(MainWindow& window, const QString& name) {
  // The window must be shown and laid out. The grab is saved under the given name for review. The
  // sample point is 8 pixels in from the viewport's right edge at half its height, mapped into
  // window coordinates. Row text sits at the left, so that point shows the grid's background
  // colour only if the grid is drawn there.
  const QImage screen = window.grab().toImage();
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(screen.save(folder + QStringLiteral("/%1.png").arg(name)));
  QWidget* viewport = window.History().AlarmMemoryGrid()->viewport();
  const QPoint spot = viewport->mapTo(&window, QPoint(viewport->width() - 8, viewport->height() / 2));
  return screen.pixelColor(spot) == toQColor(kAlarmColor);
}

// How many pixels of the history grid's area in the window's screenshot
// are drawn in another colour than the grid's background: its texts.
int HistoryTextPixels(MainWindow& window) {
  // QRect::bottom() and right() are inclusive, so the loops visit exactly width × height pixels of
  // the viewport. Grid lines count as well as text, so callers compare counts with each other and
  // not with a fixed figure.
  const QImage screen = window.grab().toImage();
  QWidget* viewport = window.History().AlarmMemoryGrid()->viewport();
  const QRect area(viewport->mapTo(&window, QPoint(0, 0)), viewport->size());
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (screen.pixelColor(x, y) != toQColor(kAlarmColor)) ++count;
    }
  }
  return count;
}

// Each tick with the automation down beeps once, and the automation button's status goes to 2.
// Once the automation is up again, ticks add no beeps and the status goes back to 0.
TEST(MainWindowTest, BeepsOnceATickWhileTheAutomationIsDownAndStopsWhenItReturns) {
  ConsoleFixture f;
  f.engine.inputs = SerialUp();
  for (int tick = 0; tick < 3; ++tick) f.window->Timer1Timer();
  EXPECT_EQ(f.beeper.beeps, 0);
  f.engine.inputs.automationUp = 0;
  for (int tick = 0; tick < 3; ++tick) f.window->Timer1Timer();
  EXPECT_EQ(f.beeper.beeps, 3);
  EXPECT_EQ(f.window->Status().Button(kButtonAutomation)->Status(), 2);
  f.engine.inputs.automationUp = 1;
  for (int tick = 0; tick < 3; ++tick) f.window->Timer1Timer();
  EXPECT_EQ(f.beeper.beeps, 3);
  EXPECT_EQ(f.window->Status().Button(kButtonAutomation)->Status(), 0);
}

// The window must be shown so that the mouse click reaches the status button.
TEST(MainWindowTest, ClickingTheTroubledButtonSilencesTheAlert) {
  ConsoleFixture f;
  f.engine.inputs = SerialUp();
  f.engine.inputs.automationUp = 0;
  f.window->show();
  f.window->Timer1Timer();
  EXPECT_EQ(f.beeper.beeps, 1);
  // After the troubled button is clicked, the next tick with the automation still down adds no
  // beep.
  QTest::mouseClick(f.window->Status().Button(kButtonAutomation), Qt::LeftButton);
  f.window->Timer1Timer();
  EXPECT_EQ(f.beeper.beeps, 1);
}

// Each tick in monitor mode with the service disconnected calls the engine's reconnect once, so
// two ticks add 2.
TEST(MainWindowTest, MonitorModeWithTheServiceStoppedShowsOnlyTheServiceButton) {
  ConsoleFixture f;
  f.engine.monitor = true;
  f.engine.serviceConnected = false;
  f.engine.inputs = SerialUp();
  f.window->show();
  const int before = f.engine.reconnects;
  f.window->Timer1Timer();
  f.window->Timer1Timer();
  EXPECT_EQ(f.engine.reconnects, before + 2);
  EXPECT_TRUE(f.window->Status().Button(kButtonService)->isVisible());
  EXPECT_EQ(f.window->Status().Button(kButtonService)->Text(), QStringLiteral("Service Stopped"));
  EXPECT_EQ(f.window->Status().Button(kButtonService)->Status(), 1);
  // Of the status buttons, only the service button stays visible. The automation, MAS and private
  // buttons are all hidden.
  for (int hidden : {kButtonAutomation, kButtonMAS, kButtonPrivate}) {
    EXPECT_FALSE(f.window->Status().Button(hidden)->isVisible()) << hidden;
  }
}

// A default fixture is a receiver console. After two ticks it shows its role in panel 0 and no
// user in panel 2, and its page offset is 0.
TEST(MainWindowTest, SupervisorConsoleLeavesReceiverPanelsEmptyAndUsesPageOffset100) {
  ConsoleFixture receiver;
  receiver.window->Timer1Timer();
  receiver.window->Timer1Timer();
  EXPECT_EQ(receiver.window->Status().StatusBarText(0), QStringLiteral(" ** Receiver: PRIMARY **  "));
  EXPECT_EQ(receiver.window->Status().StatusBarText(2), QStringLiteral("User: N/A"));
  EXPECT_EQ(receiver.window->PageOffset(), 0);
  receiver.window->Shutdown();

  // Passing true makes a supervisor console. Its first two panels stay empty, its page offset is
  // 100 and the private button is hidden.
  ConsoleFixture supervisor(true);
  supervisor.window->show();
  supervisor.window->Timer1Timer();
  supervisor.window->Timer1Timer();
  EXPECT_EQ(supervisor.window->Status().StatusBarText(0), QString());
  EXPECT_EQ(supervisor.window->Status().StatusBarText(1), QString());
  EXPECT_EQ(supervisor.window->PageOffset(), 100);
  EXPECT_FALSE(supervisor.window->Status().Button(kButtonPrivate)->isVisible());
}

// In automatic mode a queued alarm leaves the new-alarm text empty.
TEST(MainWindowTest, NewAlarmBoxIsEmptyInAutomaticMode) {
  ConsoleFixture f;
  f.engine.manual = false;
  f.engine.QueueAlarm("A 19:04:00 12/15/2026 5012 18 1131", "Burglary", kFlagsCommunicatorAlarm);
  f.window->Alarm().ShowNewAlarm();
  EXPECT_EQ(f.window->Alarm().AlarmText()->text(), QString());
}

// With manual mode on and the automation off, the first queued alarm shows, Display Next is styled
// red and the local alert is raised.
TEST(MainWindowTest, ManualModeShowsTheWaitingAlarmUntilDisplayNext) {
  ConsoleFixture f;
  f.engine.manual = true;
  f.engine.automationOn = 0;
  // The two alarms differ in their database id: one has id 7 and the other none. The flag checks
  // after both are displayed cover each case.
  f.engine.QueueAlarm("A 19:04:00 12/15/2026 5012 18 1131", "Burglary", kFlagsCommunicatorAlarm,
                      DbId(7));
  f.engine.QueueAlarm("A 19:04:01 12/15/2026 5012 18 1132", "Fire", kFlagsCommunicatorAlarm,
                      DbId::None());
  f.window->Alarm().ShowNewAlarm();
  EXPECT_EQ(f.window->Alarm().AlarmText()->text(), QStringLiteral("A 19:04:00 12/15/2026 5012 18 1131"));
  EXPECT_TRUE(f.window->Alarm().DisplayNextButton()->styleSheet().contains(QStringLiteral("red")));
  EXPECT_TRUE(f.window->Alerts().localAlert);

  // The next waiting alarm shows at once, and raises the alert again.
  f.window->Alarm().DisplayNextAlarm();
  EXPECT_EQ(f.window->Alarm().AlarmText()->text(), QStringLiteral("A 19:04:01 12/15/2026 5012 18 1132"));
  EXPECT_TRUE(f.window->Alerts().localAlert);
  // The second Display Next empties the queue, so the alert drops.
  f.window->Alarm().DisplayNextAlarm();
  EXPECT_FALSE(f.window->Alerts().localAlert);
  {
    AlarmQueueLock lock(f.engine.queue);
    EXPECT_EQ(lock.Records()[0]->flags & 0x001C, 0x001C);  // shared row: complete too
    EXPECT_EQ(lock.Records()[1]->flags & 0x000C, 0x000C);
  }
  // With nothing waiting, the box shows the fixed text "No New Alarms" instead of an empty string.
  f.window->Alarm().ShowNewAlarm();
  EXPECT_EQ(f.window->Alarm().AlarmText()->text(), QStringLiteral("No New Alarms"));
}

// How many pixels of `widget`'s screenshot are plainly red.
int RedPixels(QWidget* widget) {
  // A pixel counts only if it is strongly red with little green and blue. For example, (200, 40,
  // 40) counts, while (255, 128, 128) and (160, 100, 40) do not.
  const QImage image = widget->grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++count;
    }
  }
  return count;
}

// The automation fails to manual with an alarm waiting: Display Next turns
// red; once the automation is back and takes the alarm over, nothing waits
// for the operator and the text is black again.
TEST(MainWindowTest, DisplayNextIsRedOnlyWhileAnAlarmWaits) {
  // Automation on but not ready, in manual mode, stands for a failure to manual. One tick shows
  // the waiting alarm in the box.
  ConsoleFixture f;
  f.engine.automationOn = 1;
  f.engine.automationReady = false;
  f.engine.manual = true;  // failed to manual
  f.engine.QueueAlarm("A 19:04:00 12/15/2026 5012 18 1131", "Burglary", kFlagsCommunicatorAlarm);
  f.window->show();
  f.window->Timer1Timer();
  ASSERT_EQ(f.window->Alarm().AlarmText()->text(), QStringLiteral("A 19:04:00 12/15/2026 5012 18 1131"));
  EXPECT_GT(RedPixels(f.window->Alarm().DisplayNextButton()), 0);

  // With the automation ready and manual off, the next tick hands the alarm over. The box empties,
  // and both the style sheet and the drawn pixels are checked for red.
  f.engine.automationReady = true;
  f.engine.manual = false;
  f.window->Timer1Timer();
  EXPECT_EQ(f.window->Alarm().AlarmText()->text(), QString());
  EXPECT_FALSE(f.window->Alarm().DisplayNextButton()->styleSheet().contains(QStringLiteral("red")));
  EXPECT_EQ(RedPixels(f.window->Alarm().DisplayNextButton()), 0) << "Display Next is red with nothing waiting";
}

// One history row is put in place before the read, so the grid's single row can be checked against
// it.
TEST(MainWindowTest, HistoryReadFillsTheGridThroughTheNotification) {
  ConsoleFixture f;
  {
    std::lock_guard<std::mutex> lock(PData::LatestMessageListLock);
    PData::LatestMessageList.clear();
    LatestMessageRec rec;
    std::snprintf(rec.line, sizeof rec.line, "A 19:00:00 12/15/2026 5012 18 1131 01 015");
    std::snprintf(rec.second, sizeof rec.second, "Burglary");
    PData::LatestMessageList.push_back(rec);
  }
  // The first start launches the read and sets the busy flag. A second start while it is busy is
  // refused and returns false.
  EXPECT_TRUE(f.window->History().StartGetAlarmHistory());
  EXPECT_TRUE(f.window->History().HistoryBusy());
  EXPECT_FALSE(f.window->History().StartGetAlarmHistory());
  // The thread's notification arrives as a queued call.
  for (int i = 0; i < 1000 && f.window->History().HistoryBusy(); ++i) {
    QCoreApplication::sendPostedEvents();
    QTest::qWait(5);
  }
  EXPECT_FALSE(f.window->History().HistoryBusy());
  ASSERT_EQ(f.window->History().AlarmMemoryGrid()->model()->rowCount(), 1);
  // Column 1 of the row shows the record's second text, "Burglary".
  EXPECT_EQ(f.window->History().AlarmMemoryGrid()->model()->index(0, 1).data().toString(), QStringLiteral("Burglary"));
  std::lock_guard<std::mutex> lock(PData::LatestMessageListLock);
  PData::LatestMessageList.clear();
}

// The database goes while the console shows the history: the read that
// fails before the database state shows it keeps the rows in view, no read
// starts while the state is bad, and the first read after it is back
// shows the new rows.
TEST(MainWindowTest, TheHistoryKeepsItsRowsWhileTheDatabaseIsDown) {
  // These are atomics because the read function runs on the reader thread while the test changes
  // them between reads.
  std::atomic<bool> databaseUp{true};
  std::atomic<int> reads{0};
  std::atomic<int> rows{20};
  // As the data layer's read: the list is emptied first, then filled when
  // the database answers.
  ConsoleFixture f(false, [&](std::uint16_t, std::uint16_t, std::stop_token) {
    ++reads;
    if (!databaseUp) {
      ClearHistory();
      return false;
    }
    FillHistory(rows);
    return true;
  });
  f.window->resize(1100, 760);
  f.window->show();
  // WaitUntil keeps pumping posted events until the busy flag is clear. An ASSERT inside this
  // lambda ends only the lambda, not the test, so failures here leave the test running.
  auto readOnce = [&f] {
    ASSERT_TRUE(f.window->History().StartGetAlarmHistory());
    ASSERT_TRUE(testsupport::WaitUntil([&f] {
      QCoreApplication::sendPostedEvents();
      return !f.window->History().HistoryBusy();
    }));
  };
  QAbstractItemModel* grid = f.window->History().AlarmMemoryGrid()->model();
  readOnce();
  ASSERT_EQ(grid->rowCount(), 20);
  // The pixel count of the 20 shown rows is the baseline. A failed read must leave this exact
  // count.
  const int shown = HistoryTextPixels(*f.window);
  ASSERT_GT(shown, 0);

  // With the database down, the read empties the list and returns false. The grid still keeps its
  // 20 rows, and the screen keeps the same pixels.
  databaseUp = false;
  readOnce();
  EXPECT_EQ(grid->rowCount(), 20) << "a failed read emptied the grid";
  EXPECT_EQ(HistoryTextPixels(*f.window), shown);

  // While the window's databaseOK flag is false, a start is refused before any thread runs. The
  // reads counter therefore stays unchanged, and the busy flag is never set.
  f.window->Alerts().databaseOK = false;
  const int before = reads;
  EXPECT_FALSE(f.window->History().StartGetAlarmHistory());
  EXPECT_FALSE(f.window->History().HistoryBusy());
  EXPECT_EQ(reads, before);
  EXPECT_EQ(grid->rowCount(), 20);

  // Using 21 rows instead of 20 shows that the grid took the new read, not the rows it kept.
  databaseUp = true;
  rows = 21;
  f.window->Alerts().databaseOK = true;
  readOnce();
  EXPECT_EQ(grid->rowCount(), 21);
  EXPECT_GT(HistoryTextPixels(*f.window), 0);
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(f.window->grab().save(folder + QStringLiteral("/main-history-after-database-back.png")));
  ClearHistory();
}

// The read blocks on the shared future until the releaser thread sets it. Shutdown must wait for
// the read to end, so finished is already true when Shutdown returns.
TEST(MainWindowTest, ClosingWaitsForAHistoryReadStillRunning) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  ConsoleFixture f(false, [released, &finished](std::uint16_t, std::uint16_t, std::stop_token) {
    released.wait();
    finished = true;
    return true;
  });
  ASSERT_TRUE(f.window->History().StartGetAlarmHistory());
  std::thread releaser([&release] { release.set_value(); });
  f.window->Shutdown();
  EXPECT_TRUE(finished.load());
  // The releaser is joined last because set_value may run before or after Shutdown starts.
  releaser.join();
}

// A read stuck in its call until it is cancelled: closing cancels it, waits
// for it, and its result never reaches the window.
TEST(MainWindowTest, ClosingCancelsAHangingHistoryReadAndWaitsForIt) {
  // The state is shared through a shared_ptr that the read lambda holds, so the reader thread can
  // touch it after the test's scope ends. condition_variable_any is used because its wait overload
  // takes a stop token.
  struct Hang {
    std::mutex lock;
    std::condition_variable_any wake;
    bool begun = false;
    std::atomic<bool> ended{false};
  };
  auto hang = std::make_shared<Hang>();
  // The lambda's predicate is always false, so the wait returns only when the stop token is
  // requested. This stands for a read that hangs until it is cancelled.
  ConsoleFixture f(false, [hang](std::uint16_t, std::uint16_t, std::stop_token stop) {
    std::unique_lock<std::mutex> hold(hang->lock);
    hang->begun = true;
    hang->wake.notify_all();
    hang->wake.wait(hold, stop, [] { return false; });
    hang->ended = true;
    return false;
  });
  ASSERT_TRUE(f.window->History().StartGetAlarmHistory());
  {
    std::unique_lock<std::mutex> hold(hang->lock);
    hang->wake.wait(hold, [&] { return hang->begun; });
  }
  f.window->Shutdown();
  EXPECT_TRUE(hang->ended.load()) << "the window ended with its read still running";
  // Posted events are pumped so that any result the cancelled read sent would land. The busy flag
  // staying set shows that none arrived.
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(f.window->History().HistoryBusy()) << "a cancelled read reported a result";
}

// Makes German an installed language for the life of the object: its
// locale is the machine's C.UTF-8 data under a private LOCPATH.
class GermanInstalled {
 public:
  // The LocalePath member is built before the body runs, with the folder passed to it. Both
  // spellings of the locale name are linked to the same C.utf8 data. Link errors, such as an
  // existing link, are ignored.
  explicit GermanInstalled(const std::string& folder) : path_(folder) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"}) {
      std::error_code ignored;
      std::filesystem::create_directory_symlink("/usr/lib/locale/C.utf8", folder + "/" + name, ignored);
    }
  }

 private:
  LocalePath path_;
};

// A language file made here: after the change the library's sheets show
// it too, not only the frame; the shown settings sheet is loaded again.
TEST(MainWindowTest, ALanguageChangeTranslatesTheSheetsTheirGridsAndChoices) {
  // The language file is made under a temporary home. Each line is an id, a tab and the translated
  // text, and the file's name carries the number that SetLanguage is given below.
  testsupport::TempHome home;
  GermanInstalled german(home.Home() + "locales");
  std::filesystem::create_directories(home.Home() + "Resources/PCZarnRes");
  testsupport::WriteFile(home.Home() + "Resources/PCZarnRes/PCZarnRes_0407.txt",
                         "213\tKonten\n262\tAktiv\n265\tStoerung\n278\tMAC-Adresse\n289\tZuletzt gehoert\n"
                         "527\tAktion\n294\tHandbetrieb\n292\tTCP/IP-Betrieb\n647\tQuarvel-Format\n"
                         "310\tPrivates LAN\n307\tMinuten\n306\tKeine\n");
  ConsoleFixture f;
  auto* accounts = static_cast<SheetAccountManagement*>(f.window->Sheet(kSheetAccountManagement));
  auto* automation = static_cast<SheetAutomation*>(f.window->Sheet(kSheetAutomation));
  auto* orvalink = static_cast<SheetOrvalink*>(f.window->Sheet(kSheetOrvalink));
  auto* queue = static_cast<SheetCommandQueue*>(f.window->Sheet(kSheetCommandQueue));
  auto* qos = static_cast<SheetQOS*>(f.window->Sheet(kSheetQOS));
  // Choices are changed before the language switch, so the test can check that the rebuilt combo
  // boxes keep the selected index.
  accounts->cmbSortBy->setCurrentIndex(1);
  orvalink->cmbOldAlarmTime->setCurrentIndex(2);

  // After SetLanguage(1031), the global LanguageId holds 1031. The tab, grid headings, radio
  // buttons and combo items read their texts from the file.
  f.window->SetLanguage(1031);
  ASSERT_EQ(LanguageId.load(), 1031);
  EXPECT_EQ(f.window->Pages()->tabText(kSheetAccountManagement), QStringLiteral("Konten"));
  auto heading = [](QAbstractItemModel* model, int column) {
    return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
  };
  EXPECT_EQ(heading(accounts->Model(), 4), QStringLiteral("Zuletzt gehoert"));
  EXPECT_EQ(heading(queue->Model(), 1), QStringLiteral("Aktion"));
  EXPECT_EQ(heading(qos->Model(), 0), QStringLiteral("MAC-Adresse"));
  EXPECT_EQ(accounts->accountButtons->button(0)->text(), QStringLiteral("Aktiv"));
  EXPECT_EQ(accounts->accountButtons->button(1)->text(), QStringLiteral("Stoerung"));
  EXPECT_EQ(accounts->cmbSortBy->itemText(1), QStringLiteral("MAC-Adresse"));
  EXPECT_EQ(accounts->cmbSortBy->currentIndex(), 1) << "the choice stays";
  EXPECT_EQ(automation->AutoOpt[0]->text(), QStringLiteral("Handbetrieb"));
  EXPECT_EQ(automation->AutoOpt[1]->text(), QStringLiteral("TCP/IP-Betrieb"));
  EXPECT_EQ(automation->cmbReportFormat->itemText(0), QStringLiteral("Quarvel-Format"));
  // The report format combo keeps its three items, and only the text of item 0 is translated.
  EXPECT_EQ(automation->cmbReportFormat->count(), 3);
  EXPECT_EQ(orvalink->cmbReceiverMode->itemText(0), QStringLiteral("Privates LAN"));
  // Item 0 joins a number with translated text 307, giving "10 Minuten". Index 2, chosen before
  // the change, stays selected.
  EXPECT_EQ(orvalink->cmbOldAlarmTime->itemText(0), QStringLiteral("10 Minuten"));
  EXPECT_EQ(orvalink->cmbOldAlarmTime->currentIndex(), 2);
  EXPECT_EQ(orvalink->cmbAccountSupervision->itemText(7), QStringLiteral("Keine"));
  EXPECT_EQ(orvalink->cmbAccountSupervision->count(), 8);

  // Switching to 1033 brings back the built-in English texts on the same widgets.
  f.window->SetLanguage(1033);
  EXPECT_EQ(automation->AutoOpt[0]->text(), QStringLiteral("Manual Mode"));
  EXPECT_EQ(accounts->accountButtons->button(0)->text(), QStringLiteral("Active"));
}

TEST(MainWindowTest, AutomationMemoDropsFiveHundredLinesAboveThreeThousand) {
  ConsoleFixture f;
  QStringList lines;
  // There are 3001 lines, numbered 0 to 3000, each in its own block.
  for (int i = 0; i < 3001; ++i) lines << QString::number(i);
  f.window->MASStatus().MASCommMemo()->setPlainText(lines.join(QLatin1Char('\n')));
  ASSERT_EQ(f.window->MASStatus().MASCommMemo()->blockCount(), 3001);
  // Adding a line above 3000 blocks drops the first 500 blocks: 3001 − 500 + 1 = 2502. Block "500"
  // becomes the first, and the new line is the last.
  f.window->MASStatus().AddMASCommText(QStringLiteral("new line"));
  EXPECT_EQ(f.window->MASStatus().MASCommMemo()->blockCount(), 2502);
  EXPECT_EQ(f.window->MASStatus().MASCommMemo()->document()->firstBlock().text(), QStringLiteral("500"));
  EXPECT_EQ(f.window->MASStatus().MASCommMemo()->document()->lastBlock().text(), QStringLiteral("new line"));
}

TEST(MainWindowTest, ConnectionsGridRefreshKeepsTheSelection) {
  ConsoleFixture f;
  // With automationMode 1, the connections grid takes the queued alarms.
  f.engine.automationMode = 1;
  for (int i = 0; i < 4; ++i) {
    // The last argument alternates between 0 and −1. Row 0, with 0, shows "OK", and row 1, with
    // −1, shows "Failed - Device".
    f.engine.QueueAlarm("A", "B", kFlagsCommunicatorAlarm, DbId::None(), i % 2 == 0 ? 0 : -1);
  }
  f.window->MASStatus().RefreshAlarmCommGrid();
  QTableView* grid = f.window->MASStatus().AlarmCommGrid();
  ASSERT_EQ(grid->model()->rowCount(), 4);
  // Row 2 is selected before a second refresh, which must reselect it after the model is rebuilt.
  grid->selectRow(2);
  f.window->MASStatus().RefreshAlarmCommGrid();
  EXPECT_EQ(grid->selectionModel()->selectedRows().value(0).row(), 2);
  EXPECT_EQ(grid->model()->index(0, kAlarmCommStatusColumn).data().toString(), QStringLiteral("OK"));
  EXPECT_EQ(grid->model()->index(1, kAlarmCommStatusColumn).data().toString(), QStringLiteral("Failed - Device"));
  EXPECT_TRUE(grid->isColumnHidden(0));
}

// Before any log-in, the logout action reads "Log In" and the user tab is hidden. LogIn as admin
// shows the tab and records one login action.
TEST(MainWindowTest, LogInAppliesRightsAndLogOutThenCancelLeavesNobody) {
  ConsoleFixture f;
  EXPECT_EQ(f.window->Menus().LogoutAction()->text(), QStringLiteral("Log In"));
  EXPECT_FALSE(f.window->Pages()->isTabVisible(kSheetUser));
  LogIn(*f.window, QStringLiteral("admin"));
  ASSERT_NE(f.window->Login().CurrentUser(), nullptr);
  EXPECT_EQ(f.window->Menus().LogoutAction()->text(), QStringLiteral("Log Out"));
  EXPECT_TRUE(f.window->Pages()->isTabVisible(kSheetUser));
  EXPECT_EQ(f.operators.actions, (std::vector<int>{kActionLoginSuccess}));

  // DoLogin while someone is logged in logs out first and then shows the dialog. Rejecting the
  // dialog leaves nobody logged in and records a logout. The page goes back to the status sheet.
  AnswerNextDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  f.window->Login().DoLogin();
  EXPECT_EQ(f.window->Login().CurrentUser(), nullptr);
  EXPECT_EQ(f.window->Menus().LogoutAction()->text(), QStringLiteral("Log In"));
  EXPECT_EQ(f.operators.actions, (std::vector<int>{kActionLoginSuccess, kActionLogout}));
  EXPECT_FALSE(f.window->Pages()->isTabVisible(kSheetUser));
  EXPECT_EQ(f.window->Pages()->currentIndex(), kSheetStatus);
}

// Saving the automation sheet in the mode of the automation over IP (with
// its acknowledgement mode) shows that alarm sheet's tab in place of the
// other one, without a new log-in.
TEST(MainWindowTest, SavingTheAutomationSheetShowsTheAlarmSheetOfTheSavedMode) {
  ConsoleFixture f;
  f.window->show();
  LogIn(*f.window, QStringLiteral("admin"));
  QTabWidget* pages = f.window->Pages();
  EXPECT_TRUE(pages->isTabVisible(kSheetStatus));
  EXPECT_FALSE(pages->isTabVisible(kSheetMASStatus));
  pages->setCurrentIndex(kSheetAutomation);
  auto* automation = static_cast<SheetAutomation*>(f.window->Sheet(kSheetAutomation));
  // This picks the second automation option and the first baud rate on the automation sheet.
  automation->AutoOpt[1]->click();
  automation->cmbBaudRate->setCurrentIndex(0);
  // What the engine answers once the mode is saved.
  f.engine.automationMode = 1;
  f.engine.autoAckMode = 1;
  AnswerNextDialog([](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->button(QMessageBox::No), nullptr) << box->text().toStdString();
    box->button(QMessageBox::No)->click();  // the queue is kept
  });
  // The question box must have a No button. Clicking No keeps the queue, and the save then swaps
  // the status tab for the MAS status tab.
  ASSERT_TRUE(automation->SaveAutomationSheet());
  EXPECT_TRUE(pages->isTabVisible(kSheetMASStatus));
  EXPECT_FALSE(pages->isTabVisible(kSheetStatus));
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(f.window->grab().save(folder + QStringLiteral("/main-automation-saved.png")));
}

// The status bar names who is logged in as soon as the log-in ends, not
// at a later turn of the timer.
TEST(MainWindowTest, TheStatusBarNamesTheUserAtOnce) {
  ConsoleFixture f;
  f.window->show();
  f.window->Timer1Timer();
  f.window->Timer1Timer();
  // The test expects exactly three panels and takes the user panel as the third child that
  // findChildren returns.
  const QList<StatusBarPanel*> panels = f.window->findChildren<StatusBarPanel*>();
  ASSERT_EQ(panels.size(), 3);
  StatusBarPanel* user = panels[2];
  ASSERT_EQ(user->Text(), QStringLiteral("User: N/A"));
  // The grab of the panel showing nobody is kept. After log-in the image must differ, and after
  // logout it must match again, which shows the panel was repainted at once.
  const QImage nobody = user->grab().toImage();

  LogIn(*f.window, QStringLiteral("admin"));
  EXPECT_EQ(f.window->Status().StatusBarText(2), QStringLiteral("User: admin"));
  EXPECT_EQ(user->Text(), QStringLiteral("User: admin"));
  EXPECT_NE(user->grab().toImage(), nobody) << "the panel still shows nobody";
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(f.window->grab().save(folder + QStringLiteral("/main-logged-in.png")));

  AnswerNextDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
  f.window->Login().DoLogin();
  EXPECT_EQ(f.window->Status().StatusBarText(2), QStringLiteral("User: N/A"));
  EXPECT_EQ(user->grab().toImage(), nobody);
}

// Answers each modal window as it shows (a nested one too), until the
// object goes. `answer` acts through queued calls, so that a window it opens
// is answered in turn, and returns false to be asked again about the same
// window on the next turn of the event loop.
class ModalScript {
 public:
  // The timer has a zero interval, so it fires on every turn of any event loop, including the
  // nested loop of a modal dialog's exec(). answered_ records the last widget answered, so the
  // same modal is not answered twice. A false return leaves answered_ unchanged, so the same
  // widget is offered again on the next turn.
  explicit ModalScript(std::function<bool(QWidget*)> answer) {
    QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == answered_) return;
      if (answer(modal)) answered_ = modal;
    });
    timer_.start(0);
  }

 private:
  QTimer timer_;
  QWidget* answered_ = nullptr;
};

// The click is queued, so it runs after the script's callback returns, inside the modal's own
// loop. A dialog that the click opens is then met by the timer in turn.
void QueuedClick(QPushButton* button) { QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection); }

// What the forced password change showed.
struct ForcedChange {
  QString title, reason;
  // Results come from the dialog's "saved" line after a refused OK and from the message boxes'
  // texts, in the order they appeared.
  QStringList results;  // the dialog's own lines and the boxes' texts, in order
};

// Logs "admin" in with the default password and answers the password dialog
// with each of `passwords` in turn (typed twice), or with Cancel when empty.
ForcedChange LogInWithTheDefault(MainWindow& window, const QStringList& passwords) {
  // typed counts the passwords used so far. waiting marks an OK whose outcome has not yet shown.
  ForcedChange seen;
  int typed = 0;
  bool waiting = false;
  ModalScript script([&](QWidget* widget) {
    // The login dialog is given "admin" and "default", and then its OK button is clicked by a
    // queued call.
    if (auto* login = qobject_cast<LoginDialog*>(widget)) {
      login->NameEdit()->setText(QStringLiteral("admin"));
      login->PasswordEdit()->setText(QStringLiteral("default"));
      QueuedClick(login->OkButton());
    } else if (auto* change = qobject_cast<ChangePasswordDialog*>(widget)) {
      QLabel* saved = change->findChild<QLabel*>(QStringLiteral("saved"));
      // After a refused OK, the change dialog is offered again until its "saved" label is visible.
      // The label's text is then recorded.
      if (waiting) {
        // The last OK was refused once its line shows.
        if (!saved->isVisible()) return false;
        seen.results << saved->text();
        waiting = false;
      }
      // The title, reason and screenshot are taken only on the first visit, before anything has
      // been typed.
      if (typed == 0) {
        seen.title = change->windowTitle();
        seen.reason = change->findChild<QLabel*>(QStringLiteral("reason"))->text();
        const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        EXPECT_TRUE(change->grab().save(folder + QStringLiteral("/change-default-password.png")));
      }
      // Once every password has been tried, Cancel is clicked and the dialog counts as answered.
      // With an empty list, this happens on the first visit.
      if (typed == passwords.size()) {
        QueuedClick(change->findChild<QPushButton*>(QStringLiteral("cancel")));
        return true;
      }
      // Each password is typed into both fields. Returning false keeps the dialog on offer, so its
      // outcome is read on a later turn.
      QTest::keyClicks(change->PasswordEdit(), passwords.at(typed));
      QTest::keyClicks(change->ReEnterEdit(), passwords.at(typed));
      ++typed;
      QueuedClick(change->OkButton());
      waiting = true;
      return false;
    } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
      seen.results << box->text();
      QMetaObject::invokeMethod(box, "accept", Qt::QueuedConnection);
    } else {
      QMetaObject::invokeMethod(widget, "reject", Qt::QueuedConnection);
    }
    return true;
  });
  // DoLogin returns only after its modal loops end. The script lives until then and is destroyed
  // when this function returns.
  window.Login().DoLogin();
  return seen;
}

// The first try reuses "default" and is refused with an error line. The second, "n3w-Pass",
// succeeds, and only that password reaches the operator store.
TEST(MainWindowTest, TheDefaultPasswordMustBeChangedBeforeTheSheetsOpen) {
  ConsoleFixture f;
  const ForcedChange seen =
      LogInWithTheDefault(*f.window, {QStringLiteral("default"), QStringLiteral("n3w-Pass")});
  EXPECT_EQ(seen.title, QStringLiteral("Change Password - admin"));
  EXPECT_TRUE(seen.reason.contains(QStringLiteral("default password"))) << seen.reason.toStdString();
  EXPECT_EQ(seen.results, (QStringList{QStringLiteral("Error Changing Password!"),
                                       QStringLiteral("Password Change Successful!")}));
  EXPECT_EQ(f.operators.passwordChanges, (std::vector<std::u16string>{u"n3w-Pass"}));
  ASSERT_NE(f.window->Login().CurrentUser(), nullptr);
  EXPECT_TRUE(f.window->Pages()->isTabVisible(kSheetUser));
  EXPECT_EQ(f.window->Menus().LogoutAction()->text(), QStringLiteral("Log Out"));
}

// With no password given, the forced change is cancelled. The log-in is recorded and then undone
// by a logout.
TEST(MainWindowTest, CancellingTheForcedChangeLeavesNobodyLoggedIn) {
  ConsoleFixture f;
  const ForcedChange seen = LogInWithTheDefault(*f.window, {});
  EXPECT_EQ(seen.results, QStringList{QStringLiteral("Password Change Cancelled.")});
  EXPECT_TRUE(f.operators.passwordChanges.empty());
  EXPECT_EQ(f.window->Login().CurrentUser(), nullptr);
  EXPECT_EQ(f.operators.actions, (std::vector<int>{kActionLoginSuccess, kActionLogout}));
  EXPECT_FALSE(f.window->Pages()->isTabVisible(kSheetUser));
  EXPECT_EQ(f.window->Menus().LogoutAction()->text(), QStringLiteral("Log In"));
}

// However a log-in ends with nobody logged in, the window shows the alarm
// history (and, outside monitor mode, the new-alarm box), not an empty page.
TEST(MainWindowTest, ALogInThatEndsWithNobodyShowsTheAlarmView) {
  // The six cases cross monitor mode on and off with three ways of ending with nobody logged in.
  enum class End { kCancelLogIn, kCancelForcedChange, kLogOutThenCancel };
  struct Case {
    const char* name;
    bool monitor;
    End end;
  } cases[] = {
      {"cancel-login", false, End::kCancelLogIn},
      {"cancel-forced-change", false, End::kCancelForcedChange},
      {"logout-cancel", false, End::kLogOutThenCancel},
      {"monitor-cancel-login", true, End::kCancelLogIn},
      {"monitor-cancel-forced-change", true, End::kCancelForcedChange},
      {"monitor-logout-cancel", true, End::kLogOutThenCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's third argument turns monitor mode on or off. nullptr keeps the default history
    // read.
    ConsoleFixture f(false, nullptr, c.monitor);
    FillHistory(20);
    f.window->resize(1100, 760);
    f.window->show();
    f.window->History().RefreshAlarmHistoryRows();
    // The history must show before the log-in, so a failure after it points at the log-in's
    // ending.
    ASSERT_TRUE(ScreenShowsAlarmHistory(*f.window, QStringLiteral("nobody-before-%1").arg(c.name)));
    if (c.end == End::kLogOutThenCancel) {
      LogIn(*f.window, QStringLiteral("admin"));
      ASSERT_NE(f.window->Login().CurrentUser(), nullptr);
      // The logout case logs in first and starts from the status sheet.
      f.window->Pages()->setCurrentIndex(kSheetStatus);
    }
    if (c.end == End::kCancelForcedChange) {
      LogInWithTheDefault(*f.window, {});
    } else {
      AnswerNextDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
      f.window->Login().DoLogin();
    }
    ASSERT_EQ(f.window->Login().CurrentUser(), nullptr);
    EXPECT_EQ(f.window->Pages()->currentWidget(), f.window->Sheet(kSheetStatus));
    EXPECT_TRUE(f.window->Sheet(kSheetStatus)->isVisible());
    // The new-alarm controls (Display Next, the text and its label) are visible only outside
    // monitor mode.
    EXPECT_EQ(f.window->Alarm().DisplayNextButton()->isVisible(), !c.monitor);
    EXPECT_EQ(f.window->Alarm().AlarmText()->isVisible(), !c.monitor);
    auto* newAlarm = f.window->findChild<QLabel*>(QStringLiteral("lblNewAlarm"));
    EXPECT_NE(newAlarm, nullptr);
    if (newAlarm != nullptr) {
      EXPECT_EQ(newAlarm->isVisible(), !c.monitor);
    }
    EXPECT_TRUE(ScreenShowsAlarmHistory(*f.window, QStringLiteral("nobody-after-%1").arg(c.name)))
        << "the window shows an empty page";
  }
  ClearHistory();
}

// A user logged in as "oper" sees no tab at all, while the status sheet stays the current widget.
TEST(MainWindowTest, AnOperatorSeesTheAlarmSheetOnly) {
  ConsoleFixture f;
  LogIn(*f.window, QStringLiteral("oper"));
  ASSERT_NE(f.window->Login().CurrentUser(), nullptr);
  for (int sheet = 0; sheet < kSheetCount; ++sheet) {
    EXPECT_FALSE(f.window->Pages()->isTabVisible(sheet)) << sheet;
  }
  EXPECT_EQ(f.window->Pages()->currentWidget(), f.window->Sheet(kSheetStatus));
}

TEST(MainWindowTest, EditingANameFromTheKeyboardRenamesTheEditedRow) {
  ConsoleFixture f;
  LogIn(*f.window, QStringLiteral("admin"));
  f.window->show();
  f.window->Pages()->setCurrentIndex(kSheetUser);
  f.window->Users().LoadUserList();
  QTableView* grid = f.window->Users().UserGrid();
  ASSERT_EQ(grid->model()->rowCount(), 3);
  // The mouse last touched row 0; the keyboard edits row 2.
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(0, 0)).center());
  grid->setCurrentIndex(grid->model()->index(2, 0));
  grid->edit(grid->currentIndex());
  auto* editor = grid->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, QStringLiteral("evening"));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::sendPostedEvents();  // the view commits the editor by a queued call
  ASSERT_EQ(f.operators.updates.size(), 1u);
  EXPECT_EQ(f.operators.updates[0].id, DbId(3));
  EXPECT_EQ(f.operators.updates[0].name, u"evening");
  EXPECT_EQ(f.operators.updates[0].level, 1);
}

TEST(MainWindowTest, LevelDropDownSetsTheRowsLevel) {
  ConsoleFixture f;
  LogIn(*f.window, QStringLiteral("admin"));
  f.window->Users().LoadUserList();
  QAbstractItemModel* model = f.window->Users().UserGrid()->model();
  // Setting column 1 of row 1 to 0 sends one update for that row: id 2, name "oper", level 0.
  ASSERT_TRUE(model->setData(model->index(1, 1), 0, Qt::EditRole));
  ASSERT_EQ(f.operators.updates.size(), 1u);
  EXPECT_EQ(f.operators.updates[0].id, DbId(2));
  EXPECT_EQ(f.operators.updates[0].name, u"oper");
  EXPECT_EQ(f.operators.updates[0].level, 0);
}

TEST(MainWindowTest, SecondaryReceiverOffersNeitherAddNorDelete) {
  ConsoleFixture f;
  // Role 2 stands for a secondary receiver. Even with a row selected, both buttons stay disabled.
  f.engine.role = 2;
  LogIn(*f.window, QStringLiteral("admin"));
  f.window->show();
  f.window->Pages()->setCurrentIndex(kSheetUser);
  f.window->Users().LoadUserList();
  f.window->Users().UserGrid()->setCurrentIndex(f.window->Users().UserGrid()->model()->index(1, 0));
  EXPECT_FALSE(f.window->Users().AddUserButton()->isEnabled());
  EXPECT_FALSE(f.window->Users().DeleteUserButton()->isEnabled());
}

TEST(MainWindowTest, ClearingTheAlarmQueueNeedsAnAdministratorAndIsAudited) {
  ConsoleFixture f;
  f.window->show();
  // The override is enabled and checked directly, so the click unchecks it.
  f.window->Alarm().AutoOverride()->setEnabled(true);
  f.window->Alarm().AutoOverride()->setChecked(true);
  // Nobody logged in: manual mode, but no question and no clear.
  QTest::mouseClick(f.window->Alarm().AutoOverride(), Qt::LeftButton);
  EXPECT_EQ(f.engine.automationModesSet, (std::vector<int>{0}));
  EXPECT_EQ(f.engine.clears, 0);

  LogIn(*f.window, QStringLiteral("admin"));
  f.window->show();
  f.window->Pages()->setCurrentIndex(kSheetStatus);
  f.window->Alarm().AutoOverride()->setChecked(true);
  // Once admin is logged in, the question box is answered Yes. The clear runs once and is recorded
  // as an action.
  AnswerNextDialog([](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    if (box != nullptr) box->button(QMessageBox::Yes)->click();
  });
  // The keyboard toggles it as the mouse does.
  f.window->Alarm().AutoOverride()->setFocus();
  QTest::keyClick(f.window->Alarm().AutoOverride(), Qt::Key_Space);
  EXPECT_EQ(f.engine.clears, 1);
  EXPECT_EQ(f.operators.actions.back(), kActionClearAlarmQueue);
  // The second Space press checks the box again and restores the automation once.
  QTest::keyClick(f.window->Alarm().AutoOverride(), Qt::Key_Space);
  EXPECT_EQ(f.engine.restores, 1);
}

TEST(MainWindowTest, MenuAndCloseBoxAskTheSameQuestionAndCancelKeepsRunning) {
  ConsoleFixture f;
  f.window->show();
  QString question;
  AnswerNextDialog([&question](QWidget* dialog) {
    question = dialog->windowTitle();
    qobject_cast<QDialog*>(dialog)->reject();
  });
  // close() and the menu's ConfirmExit both ask the question titled "Exit". Rejecting it makes
  // close() return false, and the window stays visible.
  EXPECT_FALSE(f.window->close());
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_EQ(question, QStringLiteral("Exit"));
  AnswerNextDialog([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->accept(); });
  EXPECT_TRUE(f.window->ConfirmExit());
}

TEST(MainWindowTest, NumericHintsAreTranslatedAndFlyOverHelpTurnsThemOff) {
  ConsoleFixture f;
  f.window->show();
  QWidget* grid = f.window->Users().UserGrid();
  // A tooltip that is a number is looked up as a text id. With no language file loaded, the number
  // itself is shown in the window's own hint widget.
  grid->setToolTip(QStringLiteral("473"));  // no language file: the number itself
  QHelpEvent hint(QEvent::ToolTip, QPoint(5, 5), grid->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(grid, &hint);
  EXPECT_TRUE(f.window->Hint()->isVisible());
  EXPECT_EQ(f.window->Hint()->Text(), QStringLiteral("473"));
  f.window->Hint()->hide();
  // Triggering the action turns the hints off and renames the action "Enable Fly-Over Help". The
  // same tooltip event then shows nothing.
  f.window->Menus().FlyOverHelpAction()->trigger();
  EXPECT_EQ(f.window->Menus().FlyOverHelpAction()->text(), QStringLiteral("Enable Fly-Over Help"));
  QApplication::sendEvent(grid, &hint);
  EXPECT_FALSE(f.window->Hint()->isVisible());
}

TEST(MainWindowTest, EngineNotificationsArriveAsQueuedCalls) {
  ConsoleFixture f;
  f.engine.automationMode = 1;
  const int before = f.window->MASStatus().MASCommMemo()->blockCount();
  // The notification is posted, not delivered: the memo keeps its block count until posted events
  // are processed.
  NotifyHostMasText("12:00:00 sent 5012 18 1131 ACK");
  EXPECT_EQ(f.window->MASStatus().MASCommMemo()->blockCount(), before);  // not yet: queued
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(f.window->MASStatus().MASCommMemo()->document()->lastBlock().text(),
            QStringLiteral("12:00:00 sent 5012 18 1131 ACK"));
  f.window->Shutdown();
  // After Shutdown there is no window to reach. The test requires only that this call returns.
  NotifyHostMasText("after the end");  // no receiver any more
}

TEST(MainWindowTest, EachLibraryTabHoldsItsSheet) {
  ConsoleFixture f;
  QTabWidget* pages = f.window->Pages();
  // dynamic_cast checks each library tab's real type. The loop then checks that Sheet(i) and the
  // tab widget at i are the same object for every sheet.
  EXPECT_NE(dynamic_cast<SheetAccountManagement*>(pages->widget(kSheetAccountManagement)), nullptr);
  EXPECT_NE(dynamic_cast<SheetAutomation*>(pages->widget(kSheetAutomation)), nullptr);
  EXPECT_NE(dynamic_cast<SheetOrvalink*>(pages->widget(kSheetOrvalink)), nullptr);
  EXPECT_NE(dynamic_cast<SheetInstall*>(pages->widget(kSheetInstall)), nullptr);
  EXPECT_NE(dynamic_cast<SheetNetwork*>(pages->widget(kSheetNetwork)), nullptr);
  EXPECT_NE(dynamic_cast<SheetCommandQueue*>(pages->widget(kSheetCommandQueue)), nullptr);
  EXPECT_NE(dynamic_cast<SheetQOS*>(pages->widget(kSheetQOS)), nullptr);
  for (int sheet = 0; sheet < kSheetCount; ++sheet) EXPECT_EQ(pages->widget(sheet), f.window->Sheet(sheet)) << sheet;
}

// The command-queue sheet's refresh reads the queue on an administrator's
// tick; without a database it reports, and the users sheet shows it.
TEST(MainWindowTest, AnAdministratorsTickRefreshesTheShownCommandQueue) {
  ConsoleFixture f;
  // With nobody logged in, a tick on the command-queue sheet leaves lblRunSQL empty.
  auto* label = f.window->findChild<QLabel*>(QStringLiteral("lblRunSQL"));
  ASSERT_NE(label, nullptr);
  f.window->Pages()->setCurrentIndex(kSheetCommandQueue);
  f.window->Timer1Timer();
  EXPECT_TRUE(label->text().isEmpty()) << "nobody logged in";

  LogIn(*f.window, QStringLiteral("admin"));
  ASSERT_NE(f.window->Login().CurrentUser(), nullptr);
  f.window->Pages()->setCurrentIndex(kSheetCommandQueue);
  // The label is cleared before the tick, so the text must come from this administrator's tick.
  label->clear();
  f.window->Timer1Timer();
  EXPECT_EQ(label->text(), QStringLiteral("Database Not Connected"));
}

TEST(MainWindowTest, ToolsMenuWindowsAreMadeOnceAndShown) {
  ConsoleFixture f;
  // The pointer argument is only there to carry a type: the lambda counts visible top-level
  // widgets of that type.
  auto count = [](auto* type) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (dynamic_cast<decltype(type)>(w) != nullptr && w->isVisible()) ++n;
    }
    return n;
  };
  // Each signal is emitted twice, but one visible window of each kind exists, because the window
  // makes each only once. Shutdown leaves none of them visible.
  for (int i = 0; i < 2; ++i) {
    emit f.window->showTraceWindow();
    emit f.window->showNetTraceWindow();
    emit f.window->showMetricsWindow();
  }
  EXPECT_EQ(count(static_cast<TfrmTrace*>(nullptr)), 1);
  EXPECT_EQ(count(static_cast<TfrmNetTrace*>(nullptr)), 1);
  EXPECT_EQ(count(static_cast<TfrmAutoMetrics*>(nullptr)), 1);
  f.window->Shutdown();
  EXPECT_EQ(count(static_cast<TfrmTrace*>(nullptr)), 0);
  EXPECT_EQ(count(static_cast<TfrmNetTrace*>(nullptr)), 0);
  EXPECT_EQ(count(static_cast<TfrmAutoMetrics*>(nullptr)), 0);
}

// Saves the main window with alarms in both alarm sheets and with each of
// the other sheets, for review: each sheet shown is an enabled one with its
// tab, the history's top row is whole, and so are the connections grid's
// headings and cells; the settings sheets show the engine's values.
TEST(MainWindowTest, ScreenshotsWithAlarms) {
  SheetEngineValues values;
  ConsoleFixture f;
  // Role 2 is set because the install sheet's expected values below assume it.
  f.engine.role = 2;  // as the install sheet's engine value
  f.engine.qosEnabled = true;
  f.engine.manual = true;
  f.engine.automationOn = 0;
  f.engine.inputs = SerialUp();
  for (int i = 0; i < 6; ++i) {
    // i fills the seconds and the last field, each zero-padded to two digits: i = 3 gives
    // "19:04:03 … 01 003". The last argument cycles through −1, 0 and 1.
    f.engine.QueueAlarm(QStringLiteral("A Pri 19:04:%1 12/15/2026 5012 18 1131 01 0%1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().constData(),
                        i % 2 == 0 ? "Burglary" : "Fire", kFlagsCommunicatorAlarm, DbId::None(), i % 3 - 1);
  }
  FillHistory(20);
  f.window->resize(1100, 760);
  f.window->show();
  f.window->Timer1Timer();
  f.window->Timer1Timer();
  f.window->History().RefreshAlarmHistoryRows();
  f.window->Alarm().ShowNewAlarm();
  const QString folder = QStringLiteral(CONSOLE_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  EXPECT_TRUE(f.window->grab().save(folder + QStringLiteral("/main-alarm-history.png")));
  QTableView* history = f.window->History().AlarmMemoryGrid();
  // The top row must start at viewport y 0, so it is not cut. The last pixel row must belong to
  // row 19, the newest of the 20 rows.
  const int top = history->rowAt(0);
  ASSERT_GE(top, 0);
  EXPECT_EQ(history->rowViewportPosition(top), 0) << "the top row in view is cut";
  EXPECT_EQ(history->rowAt(history->viewport()->height() - 1), 19) << "the newest row is in view";

  LogIn(*f.window, QStringLiteral("admin"));
  f.engine.automationMode = 1;
  f.engine.autoAckMode = 1;
  // ApplyUserRights is called again after the mode changes, so the MAS status tab becomes visible.
  f.window->ApplyUserRights();
  f.window->Pages()->setCurrentIndex(kSheetMASStatus);
  f.window->MASStatus().RefreshAlarmCommGrid();
  f.window->MASStatus().AddMASCommText(QStringLiteral("19:04:00 Sent: 5012 18 1131 01 000 ACK"));
  f.window->MASStatus().AddMASCommText(QStringLiteral("19:04:01 Sent: 5012 18 1131 01 001 ACK"));
  f.window->Timer1Timer();
  EXPECT_TRUE(f.window->grab().save(folder + QStringLiteral("/main-connections.png")));
  ExpectHeadingsAndCellsWhole(*f.window->MASStatus().AlarmCommGrid());
  // Each settings sheet must have a visible tab and be enabled. A tick after it is shown loads its
  // values before the grab.
  for (int sheet : {kSheetAccountManagement, kSheetAutomation, kSheetOrvalink, kSheetInstall, kSheetNetwork,
                    kSheetCommandQueue, kSheetQOS}) {
    EXPECT_TRUE(f.window->Pages()->isTabVisible(sheet)) << sheet;
    EXPECT_TRUE(f.window->Sheet(sheet)->isEnabled()) << sheet;
    f.window->Pages()->setCurrentIndex(sheet);
    f.window->Timer1Timer();
    const QString name = f.window->Sheet(sheet)->objectName();
    EXPECT_TRUE(f.window->grab().save(folder + QStringLiteral("/main-%1.png").arg(name))) << sheet;
  }
  // What the settings sheets loaded when shown is the engine's.
  auto* network = static_cast<SheetNetwork*>(f.window->Sheet(kSheetNetwork));
  auto* install = static_cast<SheetInstall*>(f.window->Sheet(kSheetInstall));
  auto* automation = static_cast<SheetAutomation*>(f.window->Sheet(kSheetAutomation));
  const QString addresses = QStringLiteral("192.168.10.20\n192.168.10.21\n10.20.30.40");
  EXPECT_EQ(network->memoIPAddress->toPlainText(), addresses);
  EXPECT_EQ(network->txtHostName->text(), QStringLiteral("station-receiver-01"));
  EXPECT_EQ(network->txtMACAddress->text(), QStringLiteral("00A0C9123456"));
  EXPECT_EQ(network->txtListeningPort->text(), QStringLiteral("8080"));
  EXPECT_EQ(network->txtControlServerIP->text(), QStringLiteral("192.168.10.21"));
  EXPECT_EQ(network->txtWebPort->text(), QStringLiteral("8443"));
  EXPECT_EQ(install->memoPrimaryIPAddress->toPlainText(), addresses);
  EXPECT_TRUE(install->RadioButtonThisCS2->isChecked());
  EXPECT_TRUE(install->RadioButtonOtherCS2->isChecked());
  EXPECT_EQ(install->txtIP->Text(), QStringLiteral("192.168.10.30"));
  EXPECT_TRUE(install->AlarmHistoryOpt[1]->isChecked());
  EXPECT_TRUE(automation->AutoOpt[1]->isChecked());
  EXPECT_EQ(automation->cmbBaudRate->currentText(), QStringLiteral("9600"));
  EXPECT_EQ(automation->txtMASServerPort->text(), QStringLiteral("2001"));
  EXPECT_EQ(automation->txtRXLineNo->text(), QStringLiteral("07"));
  EXPECT_TRUE(automation->chkFailToManual->isChecked());
  // The history list is global, so it is cleared for the tests that follow.
  std::lock_guard<std::mutex> lock(PData::LatestMessageListLock);
  PData::LatestMessageList.clear();
}

// The clock button shows the date and time of the window's clock at each
// tick.
TEST(MainWindowTest, ClockButtonShowsTheWindowsClockAtEachTick) {
  ConsoleFixture f;
  // shown formats the fake clock's current time the same way the button should.
  const auto shown = [&] {
    std::u16string text;
    FormatLocalDateTime(platform::ToLocalTime(f.clock.Now()), text);
    return FromUtf16(text);
  };
  f.window->Timer1Timer();
  EXPECT_EQ(f.window->Status().Button(kButtonClock)->Text(), shown());
  const QString before = shown();
  // Advancing 61 minutes changes both the hour and the minute, so the text differs at minute
  // precision. The next tick must show the new time.
  f.clock.Advance(std::chrono::minutes(61));
  f.window->Timer1Timer();
  EXPECT_EQ(f.window->Status().Button(kButtonClock)->Text(), shown());
  EXPECT_NE(shown(), before);
}

}  // namespace
