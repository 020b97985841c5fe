// The station's alarm-save runs: started on the tick, by the queue at its
// save backlog and by Stop, one at a time, each on a thread that holds a
// share of the station. The pass itself is AlarmSave.cpp's.
#include "CentralStation/Dispatcher/AlarmSaving.h"

#include <chrono>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/AlarmHistoryRow.h"
#include "foundation/Trace.h"

namespace {

constexpr int kRunGuardTicks = 10;

}  // namespace

AlarmSaving::AlarmSaving(const AlarmSavingOwner& owner)
    : owner_(owner),
      watch_(std::make_shared<SaveWatch>(owner.clock,
                                         std::chrono::milliseconds(kDataTesterTiming.periodMs))) {}

AlarmSaveSettings AlarmSaving::SettingsNow() const {
  AlarmSaveSettings settings;
  settings.databaseUp = owner_.station.Health().IsDatabaseUp();
  settings.historySave = owner_.settings.GetHistorySave();
  settings.directMode = DirectMode;
  settings.showMetric = ShowMetric;
  settings.autoAckMode = owner_.settings.GetAutoAckMode();
  return settings;
}

void AlarmSaving::Start() {
  std::lock_guard lock(saveLock_);
  // The shut-down flag is read under the lock, so that no run starts after
  // the shut-down's Stop.
  if (stopping_ || owner_.shutDown.load() || runGuard_.load() > 0 || thread_.Running()) return;
  runGuard_.store(kRunGuardTicks);
  thread_.Start("CS AlarmSave", [share = owner_.station.shared_from_this(),
                                 this](platform::StoppableThread::Control& control) {
    // A run may last as long as a stream of alarms: each pass reads the
    // settings as they are then.
    RunAlarmSave(
        owner_.queue, [this] { return SettingsNow(); },
        [&control](int pauseMs) {
          return pauseMs > 0 ? control.SleepFor(pauseMs) : !control.StopRequested();
        },
        watch_.get());
    owner_.events[kAlarmSaveDoneEvent]->Set();
  });
}

void AlarmSaving::RestartCountdown() { countdown_ = owner_.settings.GetAlarmSaveTicks(); }

void AlarmSaving::CountDown() {
  watch_->Check();
  if (countdown_ == 0) return;
  --countdown_;
  runGuard_.fetch_sub(1);
  HealthTests& health = owner_.station.Health();
  if (countdown_ != 0) {
    // A whole batch is not left waiting for the period: a burst (the
    // journal's records at a start, a supervision pass's event alarms, up
    // to 10000 at once) would otherwise fill the queue up to its save
    // backlog, where every communicator is refused, before the period's
    // run begins.
    if (owner_.queue.UnsavedCount() >= static_cast<int>(kAlarmHistoryBatchSize) &&
        health.IsDatabaseUp()) {
      Start();
    }
    return;
  }
  health.TestDatabase(true);
  if (health.IsDatabaseUp()) Start();
  countdown_ = (owner_.station.InManualMode() || !health.IsDatabaseUp())
                   ? 1
                   : owner_.settings.GetAlarmSaveTicks();
}

void AlarmSaving::Stop() {
  std::lock_guard stop(stopLock_);
  {
    std::lock_guard lock(saveLock_);
    stopping_ = true;
  }
  // The run is waited for without the save lock, which the producers take.
  if (!thread_.Stop(owner_.joinLimitMs, owner_.steadyClock)) {
    TracePrintf(0, "CenSta: the alarm save did not end in %d ms", owner_.joinLimitMs);
  }
  std::lock_guard lock(saveLock_);
  stopping_ = false;
}
