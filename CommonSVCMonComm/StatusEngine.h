#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "CommonSVCMonComm/StatusCommands.h"

// What the status monitor reads from and asks of the engine. The engine
// hands it an implementation over its own objects; each optional value is
// empty, and each action does nothing, while its object does not exist.
//
// Threads: called from the status server's listen thread and its event
// thread, one call at a time per thread; the values must be safe to read
// while the engine's own threads change them (single words).

// The dispatcher's values for the reply and the dashboard text.
struct StationStatus {
  int automationOn = 0;     // OVLCSAUTO_
  int automationMode = 0;   // 0 none, 1 TCP, 2 serial
  int automationReady = 0;
  int receiveMode = 0;
  int netIPState = 0;       // 16 link up, 256 IP offline, 512 blocked
  int reportFormat = 0;
  int autoAckMode = 0;
  int loopCounter = 0;      // 0 to 32000
};

// The TCP automation server's values.
struct AutomationStatus {
  bool connected = false;
  std::string clientAddress;
};

// The communicator listeners' values.
struct ListenerStatus {
  int optionMask = 0;
  bool recoveryMode = false;
};

// The network-service link's registration values and actions.
class StatusNetworkLink {
 public:
  virtual ~StatusNetworkLink() = default;
  virtual int GetRegistered() = 0;
  virtual int GetRegPending() = 0;
  virtual int GetRegResult() = 0;
  virtual void SetRegResult(int result) = 0;
  virtual void SetRegistered(int registered) = 0;
  virtual void SetPIN(int pin) = 0;
  virtual void SendRegistration() = 0;
  virtual void SendTestAlarm() = 0;
};

class StatusEngine {
 public:
  virtual ~StatusEngine() = default;

  virtual std::optional<StationStatus> Station() = 0;
  virtual std::optional<AutomationStatus> Automation() = 0;
  virtual std::optional<ListenerStatus> Listeners() = 0;
  // The system tester's status; empty before the first system test.
  virtual std::optional<int> SystemStatus() = 0;
  // The last good redirector's address; 0 when none.
  virtual std::uint32_t LastGoodIP() = 0;
  virtual bool EngineStarted() = 0;
  // True once after the site check-in took a configuration download (the
  // site command 6), which it then clears.
  virtual bool TakeConfigDownload() = 0;
  // The network-service link; null while there is none.
  virtual StatusNetworkLink* NetworkLink() = 0;

  virtual void SendAutomationTestAlarm() = 0;
  virtual void SetRecoveryMode(bool on) = 0;
  // The installer code is key material: never traced.
  virtual void SetInstallCode(const std::string& code) = 0;
  virtual void SubscriberStatusChange(const SubscriberStatusChangeRec& rec) = 0;
  // Stops the engine, waits pauseMs and starts it again; serialised with
  // every other start, stop and restart of the engine.
  virtual void RestartEngine(int pauseMs) = 0;
  // The configuration-change event alarm (E628) with this receiver's
  // identity; `withLink` asks for the network-service link too (the
  // receiver and group numbers read again).
  virtual void ConfigChangeAlarm(bool withLink) = 0;
};
