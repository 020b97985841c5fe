#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class WakeFd;

// The source of elapsed time that timers run on: the real steady clock, or a
// manual clock that tests move. A waiter on the clock watches it, so that a
// manual clock moved forward wakes the waits it may have ended.
class SteadyClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~SteadyClock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on `wake` (`lock` held by the caller, released while waiting)
  // until it is notified or the clock has reached `due`. May return early:
  // the caller checks its condition again.
  virtual void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         TimePoint due) const = 0;
  // From now until Unwatch(wake), every move of the clock notifies `wake`
  // while holding `mutex` (the lock its waiter holds while it reads the
  // time). Requires both to outlive the watch.
  virtual void Watch(std::mutex& mutex, std::condition_variable& wake) = 0;
  virtual void Unwatch(std::condition_variable& wake) = 0;

  // Whether the clock moves only by hand. A wait on descriptors (a poll),
  // which no condition variable ends, then watches it through WatchFd
  // instead of a poll time-out.
  virtual bool MovesByHand() const = 0;
  // From now until UnwatchFd(wake), every move of the clock sets `wake`
  // (its waiter clears it before it reads the time again). Requires `wake`
  // to outlive the watch.
  virtual void WatchFd(WakeFd& wake) = 0;
  virtual void UnwatchFd(WakeFd& wake) = 0;
};

// The real steady clock; lives for the whole process. It never moves by
// hand, so a watch on it does nothing.
SteadyClock& RealSteadyClock();

// A steady clock that stands still until it is moved; for tests. Now may be
// read from any thread; Advance wakes every watcher.
class ManualSteadyClock final : public SteadyClock {
 public:
  ManualSteadyClock() = default;
  ManualSteadyClock(const ManualSteadyClock&) = delete;
  ManualSteadyClock& operator=(const ManualSteadyClock&) = delete;

  TimePoint Now() const override { return now_.load(); }
  // Waits for a notification only: the time comes only by Advance.
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint due) const override;
  void Watch(std::mutex& mutex, std::condition_variable& wake) override;
  void Unwatch(std::condition_variable& wake) override;
  bool MovesByHand() const override { return true; }
  void WatchFd(WakeFd& wake) override;
  void UnwatchFd(WakeFd& wake) override;

  // Moves the clock forward by `d` and notifies every watcher. Requires the
  // caller to hold none of the watchers' mutexes.
  void Advance(std::chrono::milliseconds d);
  // How many threads wait on the clock now: in WaitUntil, or in a timed
  // wait on descriptors that watches it (WatchFd). A test that sees one
  // moves the clock knowing that the move reaches that wait.
  int Waiting() const { return waiting_.load() + fdWaiting_.load(); }

 private:
  std::atomic<TimePoint> now_{TimePoint{}};
  mutable std::atomic<int> waiting_{0};
  std::atomic<int> fdWaiting_{0};
  std::mutex watchersLock_;  // guards watchers_ and fdWatchers_; taken before a watcher's mutex
  std::vector<std::pair<std::mutex*, std::condition_variable*>> watchers_;
  std::vector<WakeFd*> fdWatchers_;
};

}  // namespace platform
