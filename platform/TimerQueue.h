#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"

namespace platform {

// One thread that runs one-shot and periodic timers on a steady clock (the
// real one, or a manual clock a test moves). Callbacks run on that thread,
// one at a time, in the order they are due (of timers due at the same time,
// the one created first), and must not block for long. Without a thread (none
// could be made) no timer runs.
class TimerQueue {
 public:
  using TimerId = std::uint64_t;
  using Callback = std::function<void()>;

  // Its thread is named `name` (StoppableThread::Start). Requires `clock`
  // to outlive the queue.
  explicit TimerQueue(std::string_view name, SteadyClock& clock = RealSteadyClock());
  // Cancels every timer and joins the thread.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `callback` after dueMs, then every periodMs (0: once). Returns an id
  // that is never 0.
  TimerId Create(int dueMs, int periodMs, Callback callback);

  // Stops the timer. When the callback is running on another thread, waits
  // for it to end; from inside its own callback it returns at once. Cancelling
  // an unknown or finished id does nothing.
  void Cancel(TimerId id);

  // Moves the next run of a pending timer to dueMs from now, keeping its
  // callback and period, so that a timer pushed back again and again (a
  // supervision period restarted by every exchange) costs neither a create
  // nor a cancel. Returns false, changing nothing, when the id is unknown,
  // finished or its one-shot callback already runs: the caller then creates
  // a new timer.
  bool Change(TimerId id, int dueMs);

 private:
  struct Timer {
    SteadyClock::TimePoint due;
    std::chrono::milliseconds period;
    Callback callback;
  };
  void Run();

  SteadyClock& clock_;
  std::mutex mutex_;  // guards timers_, nextId_, running_, stopping_, runner_
  std::condition_variable changed_;
  std::map<TimerId, Timer> timers_;
  TimerId nextId_ = 1;
  TimerId running_ = 0;  // the timer whose callback runs now
  bool stopping_ = false;
  std::thread::id runner_;  // the thread that runs the callbacks
  StoppableThread thread_;
};

}  // namespace platform
