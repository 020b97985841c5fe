/*
 * Runs timers kept in a map keyed by id on one StoppableThread. Create, Change and Cancel edit the
 * map under mutex_ and notify changed_. Run picks the earliest due timer, waits on the clock until
 * it is due, and calls its callback with the lock released.
 */
#include "platform/TimerQueue.h"

namespace platform {

TimerQueue::TimerQueue(std::string_view name, SteadyClock& clock) : clock_(clock) {
  // Watched before the thread starts, so the thread's first wait already sees every clock move.
  clock_.Watch(mutex_, changed_);
  thread_.Start(name, [this](StoppableThread::Control&) { Run(); });
}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The notify below wakes Run, which leaves its loop on stopping_ once any running callback
    // returns, letting Stop's join finish.
    timers_.clear();
  }
  changed_.notify_all();
  thread_.Stop();
  clock_.Unwatch(changed_);
}

TimerQueue::TimerId TimerQueue::Create(int dueMs, int periodMs, Callback callback) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 because running_ uses 0 for no callback.
  const TimerId id = nextId_++;
  timers_[id] = Timer{clock_.Now() + std::chrono::milliseconds(dueMs),
                      std::chrono::milliseconds(periodMs), std::move(callback)};
  changed_.notify_all();
  return id;
}

void TimerQueue::Cancel(TimerId id) {
  std::unique_lock lock(mutex_);
  timers_.erase(id);
  // On the runner thread, waiting would never end, since running_ is cleared only after the
  // callback returns.
  if (std::this_thread::get_id() == runner_) return;
  changed_.wait(lock, [&] { return running_ != id; });
}

bool TimerQueue::Change(TimerId id, int dueMs) {
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(id);
  // A one-shot timer is erased before its callback runs, so Change finds nothing for it.
  if (it == timers_.end()) return false;
  const auto due = clock_.Now() + std::chrono::milliseconds(dueMs);
  const bool earlier = due < it->second.due;
  it->second.due = due;
  // A later run needs no wake: the thread, waking at the old time, finds
  // the timer not due yet and waits again.
  if (earlier) changed_.notify_all();
  return true;
}

void TimerQueue::Run() {
  std::unique_lock lock(mutex_);
  runner_ = std::this_thread::get_id();
  while (!stopping_) {
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      // The strict < keeps the lower id on ties, and map order is id order, so the timer created
      // first wins.
      if (next == timers_.end() || it->second.due < next->second.due) next = it;
    }
    if (next == timers_.end()) {
      changed_.wait(lock);
      continue;
    }
    if (const auto due = next->second.due; clock_.Now() < due) {
      clock_.WaitUntil(changed_, lock, due);  // a copy: the timer may be cancelled meanwhile
      continue;
    }
    const TimerId id = next->first;
    // Copied because the entry may be erased or changed while the lock is released.
    Callback callback = next->second.callback;
    if (next->second.period.count() > 0) {
      // The next run counts from the old due time, not the run time: due 100 and period 50 gives
      // 150, even when it ran at 120.
      next->second.due += next->second.period;
    } else {
      timers_.erase(next);
    }
    running_ = id;
    lock.unlock();
    callback();
    lock.lock();
    running_ = 0;
    // Wakes any Cancel waiting for this callback to end.
    changed_.notify_all();
  }
}

}  // namespace platform
