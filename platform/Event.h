#pragma once
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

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

  // Waits until the event is set, at most timeoutMs (kInfinite: no limit).
  // Returns true when the event was set (and, auto-reset, taken).
  bool Wait(int timeoutMs);

 private:
  friend int WaitAny(std::span<Event* const> events, int timeoutMs);
  bool TryTake();  // requires mutex_

  mutable std::mutex mutex_;  // guards set_ and waiters_
  const bool manualReset_;
  bool set_;
  std::vector<Waiter*> waiters_;
};

constexpr int kInfinite = -1;
constexpr int kWaitTimeout = -1;

// Waits until any of the events is set, at most timeoutMs (0 only looks,
// kInfinite has no limit). Returns the lowest index among the events found
// set (taking it when it is auto-reset), or kWaitTimeout.
int WaitAny(std::span<Event* const> events, int timeoutMs);
inline int WaitAny(std::initializer_list<Event*> events, int timeoutMs) {
  return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}

}  // namespace platform
