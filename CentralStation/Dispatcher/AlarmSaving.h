#pragma once
#include <atomic>
#include <memory>
#include <mutex>

#include "CentralStation/Dispatcher/AlarmSave.h"
#include "CentralStation/Dispatcher/DispatcherEvents.h"
#include "CentralStation/Dispatcher/SaveWatch.h"
#include "platform/Clock.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"

class AlarmQueue;
class CentralStation;
class DispatcherSettings;

// What the alarm-save runs take from their station, all of it the
// station's own: every run holds a share of `station`, which keeps the
// rest alive too.
struct AlarmSavingOwner {
  CentralStation& station;             // shared by every run; its manual mode and database
  AlarmQueue& queue;                   // the records stored and removed
  const DispatcherSettings& settings;  // the history save, auto-ACK mode and save period
  const DispatcherEvents& events;      // the done event
  const std::atomic<bool>& shutDown;   // set once the station shut down: no run starts
  const platform::Clock& clock;        // the queue's, for the save watch
  platform::SteadyClock& steadyClock;  // the station's, for Stop's wait
  int joinLimitMs;                     // how long Stop waits for a run
};

// The station's alarm-save runs (RunAlarmSave, AlarmSave.h) on a thread of
// their own, never two at once: started on the tick every
// "ALARMSAVE_PERIOD_" seconds (10 by default, in whole ticks of 2 s) after
// a database test, on every tick in manual mode or while the database is
// down, on any tick that finds a whole batch (kAlarmHistoryBatchSize)
// waiting to be saved with the database up, by the queue at its save
// backlog (level 2) and by the station's Stop; a save that waits long for
// the database is named on the tick (SaveWatch). A part of the engine's
// station, which owns it.
//
// Threads: the dispatcher thread counts down on the tick and clears the run
// guard on the done event; producers (through the queue), the dispatcher
// and the station's owner start runs. Every run holds a share of the
// station, so a run that Stop gave up (one blocked in the database) never
// reaches a freed station; the save watch is shared with the runs. The run
// guard is an atomic; the countdown is the dispatcher thread's.
//
// Locks: the save lock guards the stop mark and, while Stop is not under
// way, the run's thread: a run is started under it, never under the queue
// lock (the queue starts a run once its own lock is let go). Stop marks
// itself under it and waits for the run without it, so a producer starting
// a run at the save backlog never waits on a run's database call; while
// marked, no run starts. The stop lock lets one Stop at a time wait; only
// Stop takes it, before the save lock. A run takes neither.
class AlarmSaving {
 public:
  explicit AlarmSaving(const AlarmSavingOwner& owner);
  AlarmSaving(const AlarmSaving&) = delete;
  AlarmSaving& operator=(const AlarmSaving&) = delete;

  // Starts one run on a thread unless its run guard (10 ticks) is above 0
  // or a run still goes; none once the station shut down. The run reads
  // the settings before each pass (AlarmSaveSettings) and sets the done
  // event when it ends.
  void Start();
  // The done event: the run guard is cleared.
  void RunEnded() { runGuard_.store(0); }
  // The save countdown starts from the save period; the station sets it
  // once its settings are loaded.
  void RestartCountdown();
  // On the tick: names a save that waits long for the database, counts the
  // run guard and the save countdown down; at 0 the database is tested
  // (HealthTests::TestDatabase) and, with it up, a run starts; the next
  // countdown is 1 tick in manual mode or with the database down, else the
  // save period. Before 0, a run starts when a whole batch waits to be
  // saved (the queue's count) and the last test found the database up.
  void CountDown();
  // Waits for the run for at most the join limit (on the station's steady
  // clock); one that outlasts it is traced and given up with its share of
  // the station. No run starts meanwhile.
  void Stop();

 private:
  // The station's settings a pass depends on, as they are now.
  AlarmSaveSettings SettingsNow() const;

  const AlarmSavingOwner owner_;
  // Names a save that waits longer than a database tester's period; shared
  // with the runs.
  const std::shared_ptr<SaveWatch> watch_;
  std::mutex stopLock_;  // one Stop at a time
  std::mutex saveLock_;  // guards stopping_, and thread_ while it is false
  bool stopping_ = false;
  platform::StoppableThread thread_;
  std::atomic<int> runGuard_{0};
  int countdown_ = 5;  // written by the dispatcher thread only
};
