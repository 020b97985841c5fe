#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Names a database step that waits long, as when a primary waits for a
// synchronous standby that is gone and nothing else would say why nothing
// happens: made before the step and freed after it, it names the wait once,
// in the trace and the service's journal, when the step has not ended after
// `limit` ("<what> has waited S s for the database "<data source>""), and
// then at its end how long it took ("<what> ended after S s").
//
// A thread of its own waits for the limit; the destructor wakes and joins
// it. Used on one thread (the step's).
class DatabaseWaitNotice {
 public:
  DatabaseWaitNotice(std::string what, std::chrono::milliseconds limit);
  ~DatabaseWaitNotice();
  DatabaseWaitNotice(const DatabaseWaitNotice&) = delete;
  DatabaseWaitNotice& operator=(const DatabaseWaitNotice&) = delete;

 private:
  void Watch(std::chrono::milliseconds limit);

  const std::string what_;
  const std::chrono::steady_clock::time_point began_;
  std::mutex lock_;  // guards ended_ and named_
  std::condition_variable changed_;
  bool ended_ = false;
  bool named_ = false;
  std::thread watcher_;  // last: it uses the fields above
};
