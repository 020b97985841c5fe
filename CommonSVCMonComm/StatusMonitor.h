#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "CommonSVCMonComm/CryptProtectSVCMON.h"
#include "CommonSVCMonComm/StatusEngine.h"
#include "CommonSVCMonComm/TCPServer.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceSlot.h"
#include "platform/StoppableThread.h"
#include "platform/TimerQueue.h"

// Periods of the status monitor; tests shorten them.
struct StatusMonitorTiming {
  TCPServerTiming server;
  int registrationTickMs = 2000;  // 0: no timer; the caller drives RegistrationTick
  int restartPauseMs = 1000;      // between stop and restart on CFGREFRESH
};

// The engine's end of the status link. It answers every request with the
// status reply, carries out the request's command, runs the configuration
// reloads that the engine asks for through its two refresh events, repeats
// an outstanding network-service registration every second tick, and builds
// the dashboard text of the site check-in. Trace lines start "STATUSMON: ";
// only STATUS and DASHBOARDSTATUS are traced with nothing, every other
// command by its name alone, never with its argument.
//
// One per process: the first object made is the instance (gpStatusMonitor)
// and starts its event thread; a later one starts nothing.
//
// Threads: the listen thread (ProcessData, BuildResponse) and the event
// thread both run commands. restartLock_ keeps the engine restarts of the
// two apart; countdownLock_ guards the registration countdown and timer.
// Stop (also run by the destructor) ends both threads before anything they
// use goes; BuildDashboardFrame may be called from any thread until the
// object is freed.
class StatusMonitor final : public TCPServer {
 public:
  static constexpr int kRegistrationTicks = 40;

  // `engine` must outlive the object; the refresh events (null: none) too.
  // In monitor mode the configuration-only event is not acted on.
  StatusMonitor(StatusEngine& engine, const CryptProtectSVCMON::EntropyTable& entropy,
                platform::Event* configRefresh, platform::Event* configRefreshOnly,
                bool monitorMode, const StatusMonitorTiming& timing = {},
                const platform::Clock& clock = platform::SystemClock());
  ~StatusMonitor() override;

  bool IsInstance() const { return instance_; }

  // Stops the server, then wakes and joins the event thread and cancels the
  // registration timer: no command runs once it returns. Only the
  // destructor undoes it. Called by the controlling thread.
  void Stop();

  // Runs the command of a clear request text. Returns 0.
  int ProcessDataComm(std::string_view text);

  // One step of the registration countdown (every 2 s while a registration
  // is outstanding): ends it once the link is registered with nothing
  // pending, else counts down, sends the registration again on even values
  // and arms the next tick.
  void RegistrationTick();
  int RegistrationCountdown() const;

  // "SVCZarnPC:LEN=%3d," (LEN 18 + the text's length) and the dashboard
  // text, as wide text.
  std::u16string BuildDashboardFrame();

 protected:
  int ProcessData(char* buffer, int length) override;
  int BuildResponse(char* buffer, int* length) override;

 private:
  void EventThread(platform::Event& stop);
  void Trace(const char* text) const;
  void DoOvlRegister();
  void DoOvlSetPin(const std::string& argument);
  void DoSetInstallCode(const std::string& argument);
  void DoSetRecoveryMode(const std::string& argument);
  void DoSubscriberStatusChange(const std::string& argument);
  void DoConfigRefresh();
  void DoConfigRefreshOnly();
  void StartRegistrationTimer();  // requires countdownLock_
  void StopRegistrationTimer();   // requires countdownLock_

  StatusEngine& engine_;
  const StatusMonitorTiming timing_;
  const bool monitorMode_;
  bool instance_ = false;
  CryptProtectSVCMON protection_;
  platform::Event* const configRefresh_;
  platform::Event* const configRefreshOnly_;
  platform::Event noEvent_{true, false};  // stands in for a missing refresh event
  platform::Event registrationEvent_{true, false};
  std::mutex restartLock_;
  mutable std::mutex countdownLock_;  // guards countdown_, timer_
  int countdown_ = 0;
  platform::TimerQueue::TimerId timer_ = 0;
  std::unique_ptr<platform::TimerQueue> timers_;
  platform::StoppableThread eventThread_;
};

// The status monitor of the engine; null outside its life.
extern platform::InstanceSlot<StatusMonitor> gpStatusMonitor;

// The dashboard frame of `server`; "" without one.
std::u16string GetDashboardStatus(StatusMonitor* server);
