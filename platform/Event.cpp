#include "platform/Event.h"

#include <algorithm>

namespace platform {

// One thread inside WaitAny: registered with every event it waits on, so a
// Set on any of them wakes it.
class Waiter {
 public:
  void Wake() {
    std::lock_guard lock(mutex_);
    woken_ = true;
    cv_.notify_one();
  }
  // Returns false at the deadline.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline, bool infinite) {
    std::unique_lock lock(mutex_);
    if (infinite) {
      cv_.wait(lock, [this] { return woken_; });
    } else if (!cv_.wait_until(lock, deadline, [this] { return woken_; })) {
      return false;
    }
    woken_ = false;
    return true;
  }

 private:
  std::mutex mutex_;  // guards woken_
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

bool Event::Wait(int timeoutMs) {
  Event* self = this;
  return WaitAny(std::span<Event* const>(&self, 1), timeoutMs) == 0;
}

int WaitAny(std::span<Event* const> events, int timeoutMs) {
  const bool infinite = timeoutMs < 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
  Waiter waiter;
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
