#include "console/ConsoleProgram.h"

#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "console/Beeper.h"
#include "console/ConsoleEngine.h"
#include "console/InstanceLock.h"
#include "console/MainWindow.h"
#include "console/QtMessageSink.h"
#include "console/Splash.h"
#include "console/StartReport.h"
#include "console/StopSignals.h"
#include "console/Texts.h"
#include "data/PData.h"
#include "foundation/ProcessRole.h"
#include "foundation/Product.h"
#include "foundation/Trace.h"

namespace {

// Registers the desktop's message sink for the program's life.
class SinkRegistration {
 public:
  explicit SinkRegistration(platform::MessageSink& sink) { platform::SetMessageSink(&sink); }
  ~SinkRegistration() { platform::SetMessageSink(nullptr); }
  SinkRegistration(const SinkRegistration&) = delete;
  SinkRegistration& operator=(const SinkRegistration&) = delete;
};

// The engine's end, in its fixed order; the engine is stopped only when
// this process runs it (never the service watched in monitor mode).
void EndEngine() {
  if (gEngineStarted) StopEngine();
  PData::FreeSubscriberList();
  ClearSessionRequests();
  DeleteEngine();
  PData::DeleteQueryMaker();
  PData::DeleteDataTester();
  PData::DeleteSystemTester();
}

}  // namespace

int RunConsoleProgram(const ConsoleRole& role, int argc, char** argv) {
  SupervisorFlag = role.supervisorFlag;
  ApplicationTitle = role.title;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(role.title));
  QApplication::setQuitOnLastWindowClosed(false);
  // A stop signal ends the program as File -> Exit does, without its
  // question: the event loop (or the box shown meanwhile) returns, and the
  // window and the engine end in their order below.
  bool stopRequested = false;
  StopSignals stopSignals;
  QObject::connect(&stopSignals, &StopSignals::received, &app, [&stopRequested](int signal) {
    if (stopRequested) return;
    stopRequested = true;
    TracePrintf(0, "Console: %s received, ending as Exit does", StopSignals::Name(signal));
    QCoreApplication::exit(0);
  });
  QtMessageSink sink;
  std::unique_ptr<InstanceLock> lock;
  if (const int exit = CheckSingleInstance(InstanceLockPath(role.lockName), lock, sink); exit >= 0) {
    return exit;
  }
  SinkRegistration registration(sink);

  auto splash = std::make_unique<Splash>(QStringLiteral("ZarnPC"));
  splash->show();
  splash->AddProgress(QStringLiteral("       Initialization"));
  splash->AddProgress(QStringLiteral("       Startup Network"));
  StartReasons reasons;
  if (const int exit = RunStartup(StartPC(reasons), sink, reasons); exit >= 0) return exit;

  LiveEngine engine;
  SystemBeeper beeper;
  ConsoleSetup setup;
  setup.supervisor = role.supervisorFlag == 1;
  setup.engine = &engine;
  setup.beeper = &beeper;
  setup.makeAccount = [] { return MakeDatabaseAccount(); };
  // The database call itself cannot be cut short (the driver manager holds
  // the statement while it runs); it ends at its statement time-out at the
  // latest, and the window's end waits for it.
  setup.readHistory = [](std::uint16_t city, std::uint16_t csid, std::stop_token) {
    return PData::GetLatestMessages(city, csid, DirectMode != 0, SupervisorFlag == 1);
  };
  int exitCode = 0;
  {
    MainWindow window(setup);
    QObject::connect(splash.get(), &Splash::closed, &window, [&window] { window.show(); });
    // Closing the window (after its question) ends the program; so does a
    // restart of the engine that could not bring it back whole.
    QObject::connect(&window, &MainWindow::exitRequested, &app, [] { QCoreApplication::exit(0); });
    QObject::connect(&window, &MainWindow::restartFailed, &app, [&sink](int code) {
      QCoreApplication::exit(ReportFailedRestart(code, sink));
    });
    window.FormCreate(splash.get());
    try {
      // A signal taken while the start showed a box or drew the splash has
      // ended no event loop yet.
      if (!stopRequested) exitCode = app.exec();
    } catch (const std::exception& error) {
      QMessageBox::critical(nullptr, QString::fromLatin1(role.title), QString::fromUtf8(error.what()));
      exitCode = 0;
    }
    splash.reset();
    window.Shutdown();
  }
  EndEngine();
  return exitCode;
}
