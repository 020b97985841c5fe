#include "platform/SteadyClock.h"

#include "platform/NoDestructor.h"
#include "platform/WakeFd.h"

namespace platform {
namespace {

class RealClock final : public SteadyClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint due) const override {
    wake.wait_until(lock, due);
  }
  void Watch(std::mutex&, std::condition_variable&) override {}
  void Unwatch(std::condition_variable&) override {}
  bool MovesByHand() const override { return false; }
  void WatchFd(WakeFd&) override {}
  void UnwatchFd(WakeFd&) override {}
};

}  // namespace

// Never destroyed: a thread that a stop gave up may still use it (a timer
// queue it frees) while the process ends.
SteadyClock& RealSteadyClock() {
  static NoDestructor<RealClock> clock;
  return clock.get();
}

void ManualSteadyClock::WaitUntil(std::condition_variable& wake,
                                  std::unique_lock<std::mutex>& lock, TimePoint) const {
  ++waiting_;
  wake.wait(lock);
  --waiting_;
}

void ManualSteadyClock::Watch(std::mutex& mutex, std::condition_variable& wake) {
  std::lock_guard lock(watchersLock_);
  watchers_.emplace_back(&mutex, &wake);
}

void ManualSteadyClock::Unwatch(std::condition_variable& wake) {
  std::lock_guard lock(watchersLock_);
  std::erase_if(watchers_, [&](const auto& watcher) { return watcher.second == &wake; });
}

void ManualSteadyClock::WatchFd(WakeFd& wake) {
  std::lock_guard lock(watchersLock_);
  fdWatchers_.push_back(&wake);
  ++fdWaiting_;
}

void ManualSteadyClock::UnwatchFd(WakeFd& wake) {
  std::lock_guard lock(watchersLock_);
  fdWaiting_ -= static_cast<int>(std::erase(fdWatchers_, &wake));
}

// The notify is made under the watcher's mutex: a waiter that read the old
// time holds that mutex until it waits, so the notify cannot fall between
// its read and its wait. A descriptor's waiter clears it before it reads
// the time, so a set after that read leaves it readable for the poll.
void ManualSteadyClock::Advance(std::chrono::milliseconds d) {
  std::lock_guard lock(watchersLock_);
  now_.store(now_.load() + d);
  for (const auto& [mutex, wake] : watchers_) {
    std::lock_guard watcherLock(*mutex);
    wake->notify_all();
  }
  for (WakeFd* wake : fdWatchers_) wake->Set();
}

}  // namespace platform
