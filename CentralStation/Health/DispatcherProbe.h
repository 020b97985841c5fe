#pragma once
#include <functional>
#include <optional>

// How the system tester reads the dispatcher, which sits above it: the
// dispatcher hands its two readings over while it exists.
struct DispatcherProbe {
  std::function<int()> loopCounter;      // CentralStation::GetLoopCounter
  std::function<int()> alarmQueueLevel;  // CentralStation::GetAlarmQueueLevel
};

// Sets the probe (replacing one set before). Both functions must stay
// callable until ClearDispatcherProbe returns.
void SetDispatcherProbe(DispatcherProbe probe);
// Removes the probe; returns once no reading through it runs.
void ClearDispatcherProbe();
// The readings, empty while no probe is set.
std::optional<int> ProbeLoopCounter();
std::optional<int> ProbeAlarmQueueLevel();
