#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/AlarmSaving.h"
#include "CentralStation/Dispatcher/AutomationSending.h"
#include "CentralStation/Dispatcher/DelayedAlarms.h"
#include "CentralStation/Dispatcher/DispatcherEvents.h"
#include "CentralStation/Dispatcher/DispatcherSettings.h"
#include "CentralStation/Dispatcher/HealthTests.h"
#include "CentralStation/Dispatcher/ServiceSession.h"
#include "CentralStation/Dispatcher/SupervisionPasses.h"
#include "CentralStation/NetService/CSSession.h"
#include "CommonSVCMonComm/StatusCommands.h"
#include "data/SubscriberSync.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceSlot.h"
#include "platform/SharedOwner.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"
#include "platform/TimerQueue.h"

// Periods the dispatcher runs on; tests shorten them.
struct CentralStationTiming {
  int tickPeriodMs = 2000;  // 0: no tick timer, ticks only by TickTimerCallback
  int ackTimeoutMs = 0;     // 0: "QATIMEOUT_" seconds
  int joinLimitMs = 5000;   // how long Stop waits for the dispatcher thread and each pass
  CSSessionTiming session;  // the network-service session's waits
  // The subscriber table's reads; its join limit is joinLimitMs.
  SubscriberSync::Timing subscriberTable;
};

// The engine's core: the alarm queue and its dispatcher thread with its ten
// events, the 2000 ms tick that drives the engine's periodic work; its
// parts: the settings (DispatcherSettings), the sending to the automation
// output with the ACK timer (AutomationSending), the supervision passes and
// the site check-in (SupervisionPasses), the network-service session and
// the link state (ServiceSession), the alarm-save runs (AlarmSaving), the
// health testers' results (HealthTests) and the delayed alarms of direct
// mode (DelayedAlarms). One instance per engine (gpCentralStation).
//
// Threads: the dispatcher thread runs every event handler; the timer
// thread's callbacks only set events; producers, listeners, the alarm-save
// pass and console threads call the getters, setters and the queries. The
// settings guard themselves (DispatcherSettings); the pending state,
// counters and countdowns are written by the dispatcher thread (atomics
// where others read them). Lock order: the settings lock is never held
// while taking the queue lock.
//
// Life: a station is made shared (Make, MakeMonitor) and every thread it
// starts holds a share of it, so a thread that a limited stop gave up (one
// blocked in a database call) never uses a freed station; the owner's
// SharedOwner shuts it down when it lets go, and the last share frees it.
class CentralStation : public std::enable_shared_from_this<CentralStation> {
 public:
  // Engine form: creates the events, timer queue (its tick and ACK
  // time-out timed by `steadyClock`, as is Stop's wait for an alarm save),
  // alarm queue (registered as gpAlarmQueue, its dates and due times read
  // from `clock`) and TCP
  // automation server (gpMASProtocol, unless one exists; its waits and
  // supervision timer on `steadyClock` too), loads the
  // settings and starts (Start). Both clocks must outlive the station.
  static platform::SharedOwner<CentralStation> Make(
      const CentralStationTiming& timing = {}, const platform::Clock& clock = platform::SystemClock(),
      platform::SteadyClock& steadyClock = platform::RealSteadyClock());
  // Monitor form: loads the settings and creates the server's
  // configuration-only form; no queue, no thread but the site check-in
  // that the console starts.
  static platform::SharedOwner<CentralStation> MakeMonitor();
  // Frees what is left once the owner has shut the station down and its
  // last thread has let go of it; it may run on that thread.
  ~CentralStation();
  CentralStation(const CentralStation&) = delete;
  CentralStation& operator=(const CentralStation&) = delete;

  // The end of the owner's hold (SharedOwner): Stop; every pass (the
  // monitor form's check-in too) is stopped, given up when it outlasts the
  // join limit; the health testers are freed, the check-ins still waiting
  // are written, the queue is freed (FreeAlarmQueue) and the station leaves
  // gpCentralStation. No thread of the station starts afterwards. Once
  // only; later calls do nothing.
  void Shutdown();

  // Starts the automation output by the automation mode, the tick timer and
  // the dispatcher thread. Does nothing when started or in monitor form. A
  // restart keeps the pending state. Returns false when the dispatcher
  // thread could not start (the one a stop gave up still runs in its call,
  // or no thread could be made): the station is then started without it,
  // and nothing is dispatched until it is made anew.
  bool Start(bool restart);
  // Stops the timers and the automation output, fails the pending alarms,
  // runs a last save pass and joins the dispatcher and the passes, each for
  // at most the join limit (one that outlasts it is given up with its share
  // of the station). Only when started.
  void Stop();
  // Re-reads every setting from the ini file (Settings().Load); link state
  // 256, send-only mode off, queue level 0.
  void LoadConfig();
  bool IsStarted() const { return started_.load(); }

  // The settings; those whose change acts on a running station are set
  // through the station below.
  DispatcherSettings& Settings() { return settings_; }
  const DispatcherSettings& Settings() const { return settings_; }
  // Stores the baud rate and reopens a serial port open at the old one.
  void SetBaudRate(int baud);
  // On a change writes "OVLCSAUTO_" and raises "Automation Mode Set" or
  // "Manual Mode Set".
  void SetAutomationOn(bool on);
  // 0..2 other than the current mode: stops, stores (a non-zero mode is also
  // the last mode), writes, sets automation on for 1 and 2, starts again.
  // False when that start could not make the dispatcher thread (as Start);
  // the engine's SetEngineAutomationMode reports it as a failed restart.
  bool SetAutomationMode(int mode);
  bool RestoreAutomationMode();

  // Readiness. InManualMode: automation off, or the output not ready with
  // fail to manual set. AutomationReady: serial port status not 0, or an
  // automation client connected. CSReady: the listeners accept traffic
  // (traces the first reason when not): the automation is ready or not
  // needed, the database is up, the queue level is 0 and the alarm
  // journal can keep a record.
  bool InManualMode() const;
  bool AutomationReady() const;
  bool CSReady();
  int GetLoopCounter() const { return loopCounter_.load(); }
  // Ticks the dispatcher has finished handling.
  std::uint64_t GetTickCount() const { return ticksHandled_.load(); }

  // The tick timer's callback: sets the tick events only.
  void TickTimerCallback();

  // Event alarms of the receiver.
  void SendAutomationTestAlarm();
  // Comm Fail (flag set) or Comm Fail Restore for the subscriber of `rec`
  // (account read as hex, its city, CSID and MAC). False when its account
  // or MAC text is not hex or the alarm was not queued.
  bool GenSubscriberEventAlarm(const SubscriberStatusChangeRec& rec);
  // E606 for a voice alarm's acknowledgement (`body`: its first 16 bytes)
  // from `mac`.
  void GenerateVoiceEvent(const std::uint8_t* body, const std::uint8_t mac[6]);

  // The passes and the site check-in, in both forms.
  SupervisionPasses& Passes() { return *passes_; }
  // The network-service session and the link state, in both forms.
  const ServiceSession& Session() const { return *session_; }
  // The health testers' results, in both forms.
  HealthTests& Health() { return health_; }

  // The engine form's queue, sending, alarm saving and delayed alarms
  // (direct mode 1).
  AlarmQueue& Queue() { return *queue_; }
  AutomationSending& Sending() { return *sending_; }
  AlarmSaving& Saving() { return *saving_; }
  DelayedAlarms& Delayed() { return *delayed_; }

 private:
  int GetAlarmQueueLevel();

  void EventLoop(platform::StoppableThread::Control& control);
  void HandleEvent(int index);
  void HandleNewAlarm();
  void HandleTick();
  void StartTickTimer();
  void StopTickTimer();
  void StopDispatcherThread();
  AutomationSendingHooks MakeSendingHooks();
  void CreateMASProtocol(bool configOnly, platform::SteadyClock& steadyClock);
  // The parts made in both forms.
  void MakePasses(const platform::Clock& clock);
  void MakeSession(const platform::Clock& clock);
  void RaiseOwnEvent(const EventCode& event, bool pcMac);

  CentralStation(const CentralStationTiming& timing, const platform::Clock& clock,
                 platform::SteadyClock& steadyClock);
  explicit CentralStation(int monitor);

  const bool monitor_;
  const CentralStationTiming timing_;
  DispatcherEvents events_;
  // The TCP automation server's copies of the new-alarm, ACK-time-out and
  // tick events, set together with the dispatcher's own.
  platform::Event masNewAlarm_{true, false};
  platform::Event masAckTimeout_{true, false};
  platform::Event masTick_{true, false};
  std::unique_ptr<AlarmQueue> queue_;
  DispatcherSettings settings_;
  std::unique_ptr<DelayedAlarms> delayed_;  // engine form only
  std::unique_ptr<MASProtocol> mas_;  // the server this station created
  // Engine form only; freed after the timer queue, so that no ACK time-out
  // reaches it freed.
  std::unique_ptr<AutomationSending> sending_;
  std::unique_ptr<platform::TimerQueue> timers_;
  std::mutex timerLock_;  // guards tickTimer_
  platform::TimerQueue::TimerId tickTimer_ = 0;
  platform::StoppableThread dispatcher_;
  std::unique_ptr<SupervisionPasses> passes_;
  std::unique_ptr<AlarmSaving> saving_;  // engine form only

  std::atomic<bool> started_{false};
  std::atomic<bool> stopFlag_{false};
  std::atomic<bool> shutDown_{false};  // Shutdown ran: no thread starts any more
  HealthTests health_{*this, [this](const EventCode& event) { RaiseOwnEvent(event, false); }};
  std::atomic<int> loopCounter_{0};
  std::atomic<std::uint64_t> ticksHandled_{0};
  std::atomic<int> startupWaitLeft_{0};  // also reset by LoadConfig
  // Made last and so freed first: its reader goes before what it uses.
  std::unique_ptr<ServiceSession> session_;
};

// The engine's station; null outside its life.
extern platform::InstanceSlot<CentralStation> gpCentralStation;
