#pragma once
#include <atomic>
#include <chrono>
#include <string>

#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"

// Names a database step that waits long, as when a primary waits for a
// synchronous standby that is gone and nothing else would say why nothing
// happens: made before the step and freed after it, it names the wait once,
// in the trace and the service's journal, when the step has not ended after
// `limit` by `clock` ("<what> has waited S s for the database "<data
// source>""), and then at its end how long it took ("<what> ended after S
// s").
//
// A thread of its own ("DB WaitNotice") waits for the limit; the destructor
// stops and joins it. Used on one thread (the step's); `clock` must outlive
// the notice.
class DatabaseWaitNotice {
 public:
  DatabaseWaitNotice(std::string what, std::chrono::milliseconds limit,
                     platform::SteadyClock& clock = platform::RealSteadyClock());
  ~DatabaseWaitNotice();
  DatabaseWaitNotice(const DatabaseWaitNotice&) = delete;
  DatabaseWaitNotice& operator=(const DatabaseWaitNotice&) = delete;

 private:
  void Watch(platform::StoppableThread::Control& control, std::chrono::milliseconds limit);
  long long SecondsSinceBegan() const;

  const std::string what_;
  platform::SteadyClock& clock_;
  const platform::SteadyClock::TimePoint began_;
  std::atomic<bool> named_{false};  // the watcher named the wait
  platform::StoppableThread watcher_;  // last: it uses the fields above
};
