#include "platform/Event.h"

#include <algorithm>

namespace platform {

// One thread inside WaitAny: registered with every event it waits on, so a
// Set on any of them wakes it, and watching its clock, so a manual clock
// moved past the deadline wakes it too (on the real clock the watch does
// nothing).
class Waiter {
 public:
  explicit Waiter(SteadyClock& clock) : clock_(clock) { clock_.Watch(mutex_, cv_); }
  ~Waiter() { clock_.Unwatch(cv_); }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void Wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_one();
  }
  // Returns false once the clock has reached the deadline unwoken.
  bool WaitUntil(SteadyClock::TimePoint deadline, bool infinite) {
    std::unique_lock lock(mutex_);
    if (infinite) {
      cv_.wait(lock, [this] { return woken_; });
    } else {
      // The clock's wait may end early (a spurious wake-up, a move short of
      // the deadline): the loop looks again.
      while (!woken_) {
        if (clock_.Now() >= deadline) return false;
        clock_.WaitUntil(cv_, lock, deadline);
      }
    }
    woken_ = false;
    return true;
  }

 private:
  SteadyClock& clock_;
  std::mutex mutex_;  // guards woken_; the clock's watch takes it after its own lock
  std::condition_variable cv_;
  bool woken_ = false;
};

Event::Event(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard lock(mutex_);
  set_ = true;
  for (Waiter* waiter : waiters_) waiter->Wake();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool Event::TryTake() {
  if (!set_) return false;
  if (!manualReset_) set_ = false;
  return true;
}

bool Event::Wait(int timeoutMs, SteadyClock& clock) {
  Event* self = this;
  return WaitAny(std::span<Event* const>(&self, 1), timeoutMs, clock) == 0;
}

int WaitAny(std::span<Event* const> events, int timeoutMs, SteadyClock& clock) {
  const bool infinite = timeoutMs < 0;
  const auto deadline = clock.Now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  Waiter waiter(clock);
  bool registered = false;
  int found = kWaitTimeout;
  for (;;) {
    for (size_t i = 0; i < events.size() && found == kWaitTimeout; ++i) {
      std::lock_guard lock(events[i]->mutex_);
      if (events[i]->TryTake()) {
        found = static_cast<int>(i);
      } else if (!registered) {
        events[i]->waiters_.push_back(&waiter);
      }
    }
    // Events after the one found were never registered on the first pass.
    const size_t registeredCount = registered ? events.size() : static_cast<size_t>(found == kWaitTimeout ? events.size() : found);
    if (found != kWaitTimeout || timeoutMs == 0 || !waiter.WaitUntil(deadline, infinite)) {
      for (size_t i = 0; i < registeredCount; ++i) {
        std::lock_guard lock(events[i]->mutex_);
        auto& list = events[i]->waiters_;
        list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
      }
      return found;
    }
    registered = true;
  }
}

}  // namespace platform
