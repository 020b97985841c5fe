/*
 * Keeps one process-wide dispatcher probe and calls its functions while holding the probe's mutex,
 * so setting or clearing it waits for a reading in progress.
 */
#include "CentralStation/Health/DispatcherProbe.h"

#include <mutex>

namespace {

std::mutex gProbeLock;  // guards gProbe; held across each reading
DispatcherProbe gProbe;

// Both readings share this path through a pointer to member; an unset function gives empty.
std::optional<int> Read(std::function<int()> DispatcherProbe::*reading) {
  std::lock_guard lock(gProbeLock);
  const std::function<int()>& f = gProbe.*reading;
  if (!f) return std::nullopt;
  return f();
}

}  // namespace

void SetDispatcherProbe(DispatcherProbe probe) {
  std::lock_guard lock(gProbeLock);
  gProbe = std::move(probe);
}

void ClearDispatcherProbe() {
  std::lock_guard lock(gProbeLock);
  gProbe = DispatcherProbe{};
}

std::optional<int> ProbeLoopCounter() { return Read(&DispatcherProbe::loopCounter); }

std::optional<int> ProbeAlarmQueueLevel() { return Read(&DispatcherProbe::alarmQueueLevel); }
