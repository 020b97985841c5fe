/*
 * Builds the fakes that the console widget tests run the real MainWindow over. TestApp makes one
 * offscreen QApplication on first use and returns the same one on every later call. ConsoleFixture
 * wires the fake engine, beeper, clock, three operators and an account factory into ConsoleSetup,
 * runs FormCreate, then stops the main timer. QueueAlarm feeds records into the fake engine's real
 * alarm queue, and SheetEngineValues writes an ini file and builds the engine objects the
 * configuration sheets read. AnswerNextDialog and LogIn answer a modal dialog from a zero-delay
 * timer.
 */
#include "FakeConsole.h"

#include <cstdio>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "console/LoginDialog.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"

// The application is created once and never deleted, so every fixture in the process shares it.
// argc and argv are static because QApplication keeps references to them. The platform variable is
// set before construction, when Qt picks its platform.
QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "console_widget_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

void FakeEngine::QueueAlarm(const char* display, const char* description, std::uint16_t flags,
                            DbId sharedId, int automationState) {
  AlarmRecPtr rec = MakeAlarmRec();
  std::snprintf(rec->displayText, sizeof rec->displayText, "%s", display);
  std::snprintf(rec->description, sizeof rec->description, "%s", description);
  std::snprintf(rec->macText, sizeof rec->macText, "00112233445%d", static_cast<int>(queue.Count() % 10));
  std::snprintf(rec->peerIP, sizeof rec->peerIP, "10.0.0.%d", static_cast<int>(queue.Count() + 2));
  std::snprintf(rec->automationText, sizeof rec->automationText, "5012 18 1131 01 0%02d",
                static_cast<int>(queue.Count()));
  rec->peerPort = 5001;
  rec->flags = flags;
  rec->sharedId = sharedId;
  rec->automationState = automationState;
  rec->body[16] = 0x10;
  rec->body[17] = static_cast<std::uint8_t>(queue.Count());
  const std::uint8_t time[6] = {26, 12, 15, 19, 4, static_cast<std::uint8_t>(queue.Count())};
  std::copy(time, time + 6, rec->localTime);
  queue.AddShared(std::move(rec));
}

// Takes the first row whose name matches exactly, along with its level. An unknown name returns
// false and leaves the earlier name and level in place.
bool FakeAccount::GetUserW(const char16_t* name) {
  for (const OperatorRec& row : db_.rows) {
    if (std::u16string(row.name) == name) {
      name_ = name;
      level_ = row.level;
      return true;
    }
  }
  return false;
}

// Builds an operator row; the level is narrowed to 16 bits.
OperatorRec Operator(double id, const char16_t* name, int level) {
  OperatorRec rec;
  rec.operatorId = DbId(id);
  std::u16string text(name);
  std::copy(text.begin(), text.end(), rec.name);
  rec.level = static_cast<std::uint16_t>(level);
  return rec;
}

// monitor sets both the engine's mode and its service connection, so a monitor-mode window starts
// connected.
ConsoleFixture::ConsoleFixture(bool supervisor,
                               std::function<bool(std::uint16_t, std::uint16_t, std::stop_token)> readHistory,
                               bool monitor) {
  TestApp();
  engine.monitor = monitor;
  engine.serviceConnected = monitor;
  operators.rows = {Operator(1, u"admin", 0), Operator(2, u"oper", 1), Operator(3, u"night", 1)};
  ConsoleSetup setup;
  setup.supervisor = supervisor;
  setup.engine = &engine;
  setup.beeper = &beeper;
  setup.clock = &clock;
  // Every account the window makes shares this fixture's operators, so the test sees each update,
  // delete and password change it records.
  setup.makeAccount = [this] { return std::make_unique<FakeAccount>(operators); };
  setup.readHistory = std::move(readHistory);
  window = std::make_unique<MainWindow>(setup);
  window->FormCreate(nullptr);
  // Stopped after FormCreate, so the main timer does not fire on its own during a test.
  window->MainTimer().stop();
}

// Shutdown runs before any member is destroyed, while the engine and the fakes the window points
// to still exist.
ConsoleFixture::~ConsoleFixture() { window->Shutdown(); }

bool ThreeAddressPC::GetNetworkParams(NetworkParams& params) {
  params.hostName = "station-receiver-01";
  params.dnsServer = "192.168.10.1";
  return true;
}

bool ThreeAddressPC::GetAdapters(std::vector<AdapterInfo>& adapters) {
  AdapterInfo adapter;
  adapter.hardwareAddress = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};
  adapter.type = kAdapterTypeEthernet;
  adapter.addresses = {"192.168.10.20", "192.168.10.21", "10.20.30.40"};
  adapter.mask = "255.255.255.0";
  adapter.gateway = "192.168.10.1";
  adapters = {adapter};
  return true;
}

// The ini file is written before SetIniFile points the configuration at it and before the engine
// objects are built, so each object can read the configured values. The network object reads the
// three-address PC.
SheetEngineValues::SheetEngineValues() {
  RunMode = 2;  // the desktop program, which may fail to manual
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\n"
                         "OVLCSRECEIVEMODE_=1\r\nOVLCSAUTO_=1\r\nOVLCSFORMAT_=1\r\nOVLCSBAUD_=9600\r\n"
                         "OVLCSFAILMAN_=1\r\nOVLCSVPN_=1\r\nOVLCSRXLINE_=7\r\nOVLREPORTFORMAT_=1\r\n"
                         "ALARMHISTORY_SAVE_=1\r\nAUTOLISTEN_PORT_=2001\r\nAUTOLISTEN_IP_=192.168.10.20\r\n"
                         "PCSLISTEN_PORT_=8080\r\nPCSLISTEN_IP_=192.168.10.20\r\n"
                         "PCSCONTROL_SERVER_PORT_=7777\r\nPCSCONTROL_SERVER_IP_=192.168.10.21\r\n"
                         "PCSTHISCSROLE_=2\r\nPCSOTHERCSROLE_=1\r\nPCSOTHERCSIP_=192.168.10.30\r\n"
                         "PCSOPTIONS_1_0=1\r\nWEBPORT_=8443\r\nODPRIVATEURL_=private.station.example\r\n"
                         "PC_ORVALINK_MAC_=00A0C9123456\r\n");
  ConfigFile::SetIniFile("ZarnPC.ini");
  network_ = std::make_unique<Network>(pc_);
  listeners_ = std::make_unique<PCSProtocol>(1);
  controlServer_ = std::make_unique<PcsControlServer>(true);
  station_ = CentralStation::MakeMonitor();
}

// The zero timer fires only once an event loop runs, so answer is given the dialog that is modal
// at that moment. If no modal widget is active, answer is not called.
void AnswerNextDialog(std::function<void(QWidget*)> answer) {
  // Runs from the dialog's own event loop, once it has shown.
  QTimer::singleShot(0, [answer] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog != nullptr) answer(dialog);
  });
}

// The answer is queued before DoLogin, so it is waiting when the dialog's event loop starts. A
// modal widget that is not a LoginDialog is left alone.
void LogIn(MainWindow& window, const QString& name, const QString& password) {
  AnswerNextDialog([name, password](QWidget* widget) {
    auto* dialog = qobject_cast<LoginDialog*>(widget);
    if (dialog == nullptr) return;
    dialog->NameEdit()->setText(name);
    dialog->PasswordEdit()->setText(password);
    dialog->OkButton()->click();
  });
  window.Login().DoLogin();
}
