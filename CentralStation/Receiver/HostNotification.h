#pragma once
#include <string>

// What the engine tells the program hosting it: a new alarm, a
// network-service registration result, a line of automation traffic, a
// configuration refresh, the console's own list reads being ready, and a
// restart the host did not order itself that could not bring the engine
// back whole. The desktop program delivers each call to its window with a
// queued call; the service host takes only the failed restart.
//
// Every call may come from any engine thread. An implementation must return
// without waiting for its window: it must never block on the thread that
// may be joining the caller (engine stop, a list thread's join).
class HostNotification {
 public:
  virtual ~HostNotification() = default;
  virtual void OnNewAlarm() = 0;
  virtual void OnRegisterResult(int result) = 0;
  virtual void OnMasText(std::string text) = 0;
  // kind: kConfigRefreshReload or kConfigRefreshAutoTest.
  virtual void OnConfigRefresh(int kind) = 0;
  // kind: kDataReadySubscribers or kDataReadyAlarmHistory.
  virtual void OnDataReady(int kind) = 0;
  // A restart of the status link or of a configuration download could not
  // bring back every part (`code` as RestartEngine returned it; the
  // engine's StartSettingError names why): the host ends, as after a
  // failed restart of its own, so that it is started anew.
  virtual void OnRestartFailed(int code) = 0;
};

// The kinds of a configuration refresh and of a finished list read.
inline constexpr int kConfigRefreshReload = 0x4002;
inline constexpr int kConfigRefreshAutoTest = 0x4006;
inline constexpr int kDataReadySubscribers = 0x4003;
inline constexpr int kDataReadyAlarmHistory = 0x4005;

// Registers the host's receiver (nullptr removes it). Once the removing call
// returns, no call into the earlier receiver is running or will start, so
// it may then be freed.
void SetHostNotification(HostNotification* host);

// Hand one notification to the registered receiver; nothing without one.
void NotifyHostNewAlarm();
void NotifyHostRegisterResult(int result);
void NotifyHostMasText(std::string text);
void NotifyHostConfigRefresh(int kind);
void NotifyHostDataReady(int kind);
void NotifyHostRestartFailed(int code);
