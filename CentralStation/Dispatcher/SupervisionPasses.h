#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "CentralStation/Dispatcher/DispatcherEvents.h"
#include "foundation/ConfigKeys.h"
#include "platform/Clock.h"
#include "platform/StoppableThread.h"

class CentralStation;

// What the passes take from their station, all of it the station's own:
// every run holds a share of `station`, which keeps the rest alive too.
struct PassesOwner {
  CentralStation& station;            // shared by every run: its settings, readiness, test alarm
  const DispatcherEvents& events;     // the done events
  const std::atomic<bool>& stopping;  // the station's stop flag: supervision leaves its rows
  const std::atomic<bool>& shutDown;  // set once the station shut down: no run starts
  const platform::Clock& clock;       // the queue's (the system clock in monitor form)
  bool monitor;                       // the monitor form: only the console's check-in runs
  int joinLimitMs;                    // how long Stop waits for each run
};

// The station's short-lived passes, one thread per kind and never two runs
// of a kind at once: supervision of communicators, sites and the partner
// receiver (Supervision.h), the purge of expired session requests, and the
// check-in of this receiver's own site: its row gets its last-heard time,
// address, version, readiness and the status monitor's dashboard text (an
// unknown site is registered), and the site's pending request is taken: a
// configuration download into the ini file (then ConfigRefreshEvent in
// engine mode) or a test alarm. A part of the station, which owns it.
//
// Threads: the dispatcher thread starts the passes on its tick and clears
// their run guards on their done events; engine start and the console
// start the check-in too. Every run holds a share of the station, so a
// run that Stop gave up (one blocked in a database call) never reaches a
// freed station; once given up, the check-in ends when its database call
// returns. The supervision guards and the port seen are the dispatcher
// thread's; the check-in's guard, countdown and command are atomics.
//
// Locks: the check-in lock guards the check-in's thread: it is started, and
// waited for by Stop, under it; the check-in never takes it.
class SupervisionPasses {
 public:
  explicit SupervisionPasses(const PassesOwner& owner);
  SupervisionPasses(const SupervisionPasses&) = delete;
  SupervisionPasses& operator=(const SupervisionPasses&) = delete;

  // On the tick, with the communicator protocol's settings as they are:
  // each supervision pass that applies starts unless its run guard (10
  // ticks) is still above 0 (then counted down) or its last run still goes;
  // each sets its done event when it ends. Nothing without a protocol.
  void StartSupervisionPasses();
  // The purge of expired session requests, unless the last one still runs.
  void StartPurgeSessionsPass();
  // A supervision pass's done event: its run guard is cleared.
  void PassEnded(CentralStationEvent done);
  // On the tick: counts the check-in's guard and countdown down; the
  // check-in starts every 22 ticks, and at once when the listening status
  // server's port changed (saved as the monitor port).
  void CountSiteCheckinDown();
  // Starts the check-in on a thread unless its run guard is above 0 or it
  // still runs.
  void StartSiteCheckinThread();
  // The kind of the last own-site request taken (6 configuration, 4 test
  // alarm), 0 after a check-in without one.
  int GetSiteCommand() const { return siteCommand_.load(); }
  void ClearSiteCommand() { siteCommand_.store(0); }
  // Stops the check-in and every pass, each waited for at most the join
  // limit (one that outlasts it is given up with its share of the station).
  void Stop();

 private:
  // Starts `pass` on `thread`, named `name`, unless `guard` is still above 0 (then counted
  // down) or its previous run still goes; sets `done` when it ends. The run
  // holds a share of the station, so `pass` may use this part.
  void StartPass(const char* name, int& guard, platform::StoppableThread& thread,
                 CentralStationEvent done, std::function<void()> pass);
  // Once `control` is given up, it ends after its database call.
  void HandleSiteCheckin(const platform::StoppableThread::Control& control);
  // Seconds since 1970 by the station's clock.
  std::int64_t SecondsNow() const;

  // Ticks a run of a kind holds off the next start.
  static constexpr int kRunGuardTicks = 10;

  const PassesOwner owner_;
  platform::StoppableThread subSupervision_;
  platform::StoppableThread siteSupervision_;
  platform::StoppableThread partnerSupervision_;
  platform::StoppableThread purgeSessions_;
  std::atomic<std::int32_t> partnerReceiveState_{1};
  std::mutex siteCheckinLock_;  // guards siteCheckin_
  platform::StoppableThread siteCheckin_;
  std::atomic<int> siteCheckinGuard_{0};
  std::atomic<int> siteCheckinCountdown_{22};
  std::atomic<int> siteCommand_{0};
  // Written by the dispatcher thread only.
  int subSupervisionGuard_ = 0;
  int siteSupervisionGuard_ = 0;
  int partnerSupervisionGuard_ = 0;
  int monitorPortSeen_ = kDefaultMonitorPort;  // the status server's port at the last check-in
};
