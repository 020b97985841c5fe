#pragma once
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/PcsControlServer.h"
#include "console/Beeper.h"
#include "console/ConsoleEngine.h"
#include "console/MainWindow.h"
#include "console/OperatorAccount.h"
#include "foundation/Network.h"
#include "foundation/NetworkSource.h"
#include "platform/Clock.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

// The one application object of the widget tests (offscreen).
QApplication& TestApp();

class CountingBeeper final : public Beeper {
 public:
  void Beep() override { ++beeps; }
  int beeps = 0;
};

// An engine whose every value a test sets, over a real alarm queue.
class FakeEngine final : public ConsoleEngine {
 public:
  bool monitor = false, serviceConnected = false, station = true, manual = false;
  int automationOn = 1, automationMode = 2, autoAckMode = 0;
  bool automationReady = true, failToManual = true;
  bool listener = true, qosEnabled = false;
  int role = 1;
  std::uint16_t city = 0x12, csid = 0x34;
  StatusInputs inputs;
  int systemStatus = 0;
  bool databaseUp = true;
  int reconnects = 0, clears = 0, restores = 0;
  std::vector<int> automationModesSet;
  AlarmQueue queue;

  bool Monitor() const override { return monitor; }
  bool ServiceConnected() const override { return serviceConnected; }
  void Reconnect() override { ++reconnects; }
  bool HasStation() const override { return station; }
  bool InManualMode() const override { return manual; }
  int AutomationOn() const override { return automationOn; }
  bool AutomationReady() const override { return automationReady; }
  int AutomationMode() const override { return automationMode; }
  int AutoAckMode() const override { return autoAckMode; }
  bool FailToManual() const override { return failToManual; }
  void SetAutomationMode(int mode) override { automationModesSet.push_back(mode); }
  void RestoreAutomationMode() override { ++restores; }
  AlarmQueue* Queue() override { return &queue; }
  void ClearAlarmQueue() override { ++clears; }
  StatusInputs Inputs() override { return inputs; }
  int SystemStatus() override { return systemStatus; }
  bool DatabaseTest(int& mirror) override {
    mirror = 0;
    return databaseUp;
  }
  void FreshDatabaseConnection() override {}
  bool HasListener() const override { return listener; }
  int ThisRole() const override { return role; }
  bool Supervision() const override { return true; }
  bool QOSEnabled() const override { return qosEnabled; }
  bool SharedCipher() const override { return false; }
  int ReceiveMode() const override { return 0; }
  bool HasLink() const override { return true; }
  std::uint16_t PrimaryCity() const override { return city; }
  std::uint16_t PrimaryCSID() const override { return csid; }
  std::uint16_t PrimaryAccount() const override { return 0x56; }
  bool TakeConfigRefreshMark() override { return false; }
  void StartSiteCheckin() override {}
  int SiteCommand() const override { return 0; }
  void ClearSiteCommand() override {}
  void RefreshEngineConfig() override {}

  // Queues a record with these display texts and flags.
  void QueueAlarm(const char* display, const char* description, std::uint16_t flags,
                  DbId sharedId = DbId::None(), int automationState = 1);
};

// The operators of a fake database; every account made from it shares it.
struct FakeOperators {
  std::vector<OperatorRec> rows;
  struct Update {
    DbId id;
    std::u16string name;
    int level;
  };
  std::vector<Update> updates;
  std::vector<int> actions;
  std::vector<DbId> deletes;
  // The passwords ChangePassword stored, in order.
  std::vector<std::u16string> passwordChanges;
};

class FakeAccount final : public OperatorAccount {
 public:
  explicit FakeAccount(FakeOperators& db) : db_(db) {}
  std::u16string Name() const override { return name_; }
  int Level() const override { return level_; }
  bool GetUserW(const char16_t* name) override;
  // "secret" passes; so does "default", the installation's default password.
  bool CheckPassword(const char16_t* password) override {
    defaultInUse_ = std::u16string(password) == u"default";
    return defaultInUse_ || std::u16string(password) == u"secret";
  }
  bool DefaultPasswordInUse() const override { return defaultInUse_; }
  // Refuses the default, as User does.
  bool ChangePassword(const char16_t* password) override {
    if (std::u16string(password) == u"default") return false;
    db_.passwordChanges.push_back(password);
    return true;
  }
  bool GetAllUsers(std::vector<OperatorRec>& list) override {
    list = db_.rows;
    return true;
  }
  bool AddUser(const char16_t*, const char16_t*, int) override { return true; }
  bool DeleteUser(DbId id) override {
    db_.deletes.push_back(id);
    return true;
  }
  bool UpdateUser(DbId id, const char16_t* name, int level) override {
    db_.updates.push_back({id, name, level});
    return true;
  }
  void LogUserAction(int action, const char16_t*) override { db_.actions.push_back(action); }

 private:
  FakeOperators& db_;
  std::u16string name_;
  int level_ = 1;
  bool defaultInUse_ = false;
};

OperatorRec Operator(double id, const char16_t* name, int level);

// A window over a fake engine and fake operators; `monitor` is the engine's
// mode from the window's start on.
struct ConsoleFixture {
  explicit ConsoleFixture(bool supervisor = false,
                          std::function<bool(std::uint16_t, std::uint16_t, std::stop_token)> readHistory = nullptr,
                          bool monitor = false);
  ~ConsoleFixture();
  FakeEngine engine;
  CountingBeeper beeper;
  FakeOperators operators;
  // 2023-11-14 22:13:20 UTC: a date that the real clock would not show.
  platform::ManualClock clock{std::chrono::system_clock::time_point{} +
                              std::chrono::seconds(1700000000)};
  std::unique_ptr<MainWindow> window;
};

// A PC with one Ethernet adapter of three addresses, none by DHCP.
class ThreeAddressPC final : public NetworkSource {
 public:
  bool GetNetworkParams(NetworkParams& params) override;
  bool GetAdapters(std::vector<AdapterInfo>& adapters) override;
  bool AnyInterfaceUp() override { return true; }
};

// The engine objects the automation, install and network sheets read, in
// their configuration-only forms, over the ini file of a configured
// receiver in a temporary program folder and a PC of three addresses, so
// that every field of those sheets has a value. Made before the window, so
// the window goes first.
class SheetEngineValues {
 public:
  SheetEngineValues();

 private:
  testsupport::TempHome home_;
  testsupport::EngineGlobalsGuard globals_;
  ThreeAddressPC pc_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<PCSProtocol> listeners_;
  std::unique_ptr<PcsControlServer> controlServer_;
  platform::SharedOwner<CentralStation> station_;  // with the automation server's settings
};

// Answers the next modal dialog by calling `answer` on it once it shows.
void AnswerNextDialog(std::function<void(QWidget*)> answer);
// Logs `name` with `password` in through the window's log-in flow.
void LogIn(MainWindow& window, const QString& name, const QString& password = QStringLiteral("secret"));
