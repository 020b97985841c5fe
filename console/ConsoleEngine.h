#pragma once
#include <cstdint>

#include "console/StatusPanel.h"

class AlarmQueue;

// The engine as the main window sees it: the dispatcher's getters and the
// few actions the alarm sheets take, the status panel's inputs (from the
// engine or from the service's last status reply), and the health
// testers. The live form reads the engine's globals; tests give a fake.
// Called on the GUI thread only.
class ConsoleEngine {
 public:
  virtual ~ConsoleEngine() = default;

  virtual bool Monitor() const = 0;
  // Monitor mode: the status handler exists and the service answered.
  virtual bool ServiceConnected() const = 0;
  // Monitor mode: connect the status link again.
  virtual void Reconnect() = 0;

  // The dispatcher (false: none exists; the getters then give 0).
  virtual bool HasStation() const = 0;
  virtual bool InManualMode() const = 0;
  virtual int AutomationOn() const = 0;
  virtual bool AutomationReady() const = 0;
  virtual int AutomationMode() const = 0;
  virtual int AutoAckMode() const = 0;
  virtual bool FailToManual() const = 0;
  virtual void SetAutomationMode(int mode) = 0;
  virtual void RestoreAutomationMode() = 0;
  // The engine's alarm queue, or null.
  virtual AlarmQueue* Queue() = 0;
  virtual void ClearAlarmQueue() = 0;

  // The status panel's inputs of the current mode (the caller uses
  // ServiceStoppedInputs while the service does not answer).
  virtual StatusInputs Inputs() = 0;
  // System status; -1 in monitor mode while the service does not answer.
  virtual int SystemStatus() = 0;
  // The database tester's connected flag and mirror state.
  virtual bool DatabaseTest(int& mirrorState) = 0;
  // The next database use opens a new connection.
  virtual void FreshDatabaseConnection() = 0;

  // The communicator endpoint's role and supervision (receiver console).
  virtual bool HasListener() const = 0;
  virtual int ThisRole() const = 0;
  virtual bool Supervision() const = 0;
  virtual bool QOSEnabled() const = 0;
  virtual bool SharedCipher() const = 0;
  virtual int ReceiveMode() const = 0;

  // The network-service identity (hasLink false without the link object).
  virtual bool HasLink() const = 0;
  virtual std::uint16_t PrimaryCity() const = 0;
  virtual std::uint16_t PrimaryCSID() const = 0;
  virtual std::uint16_t PrimaryAccount() const = 0;
  // Monitor mode: the last reply's configuration-refresh mark, cleared once
  // read.
  virtual bool TakeConfigRefreshMark() = 0;
  virtual void StartSiteCheckin() = 0;
  // The dispatcher's pending console action after a site check-in (6, 4,
  // 0), cleared by the second call.
  virtual int SiteCommand() const = 0;
  virtual void ClearSiteCommand() = 0;
  virtual void RefreshEngineConfig() = 0;
};

// The engine of this process (engine mode or monitor mode).
class LiveEngine final : public ConsoleEngine {
 public:
  bool Monitor() const override;
  bool ServiceConnected() const override;
  void Reconnect() override;
  bool HasStation() const override;
  bool InManualMode() const override;
  int AutomationOn() const override;
  bool AutomationReady() const override;
  int AutomationMode() const override;
  int AutoAckMode() const override;
  bool FailToManual() const override;
  void SetAutomationMode(int mode) override;
  void RestoreAutomationMode() override;
  AlarmQueue* Queue() override;
  void ClearAlarmQueue() override;
  StatusInputs Inputs() override;
  int SystemStatus() override;
  bool DatabaseTest(int& mirrorState) override;
  void FreshDatabaseConnection() override;
  bool HasListener() const override;
  int ThisRole() const override;
  bool Supervision() const override;
  bool QOSEnabled() const override;
  bool SharedCipher() const override;
  int ReceiveMode() const override;
  bool HasLink() const override;
  std::uint16_t PrimaryCity() const override;
  std::uint16_t PrimaryCSID() const override;
  std::uint16_t PrimaryAccount() const override;
  bool TakeConfigRefreshMark() override;
  void StartSiteCheckin() override;
  int SiteCommand() const override;
  void ClearSiteCommand() override;
  void RefreshEngineConfig() override;
};
