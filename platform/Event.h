#pragma once
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

#include "platform/SteadyClock.h"

namespace platform {

class Waiter;

// A manual- or auto-reset event. Set wakes every thread waiting on it at that
// moment; an auto-reset event is then taken (cleared) by the first waiter that
// sees it, a manual-reset event stays set until Reset.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;

  // Waits until the event is set, at most timeoutMs by `clock` (kInfinite:
  // no limit). Returns true when the event was set (and, auto-reset, taken).
  // Requires `clock` to outlive the wait.
  bool Wait(int timeoutMs, SteadyClock& clock = RealSteadyClock());

 private:
  friend int WaitAny(std::span<Event* const> events, int timeoutMs, SteadyClock& clock);
  bool TryTake();  // requires mutex_

  mutable std::mutex mutex_;  // guards set_ and waiters_
  const bool manualReset_;
  bool set_;
  std::vector<Waiter*> waiters_;
};

constexpr int kInfinite = -1;
constexpr int kWaitTimeout = -1;

// Waits until any of the events is set, at most timeoutMs by `clock` (0 only
// looks, kInfinite has no limit; a manual clock ends the wait only when it
// is moved past the deadline). Returns the lowest index among the events
// found set (taking it when it is auto-reset), or kWaitTimeout. Requires
// `clock` to outlive the wait.
int WaitAny(std::span<Event* const> events, int timeoutMs, SteadyClock& clock = RealSteadyClock());
inline int WaitAny(std::initializer_list<Event*> events, int timeoutMs,
                   SteadyClock& clock = RealSteadyClock()) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs, clock);
}

}  // namespace platform
