#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Event.h"
#include "platform/StoppableThread.h"
#include "platform/TimerQueue.h"

// The periods and limits a tester runs on; tests shorten them.
struct TesterTiming {
  int firstMs = 5000;     // the first supervision after the start
  int periodMs = 5000;    // the supervision period
  int checkPauseMs = 100; // the pause after a check found the test still running
  int hangChecks = 50;    // checks that find one test still running before it counts as hung
  int joinChecks = 50;    // StopPeriodicTesting waits joinChecks x checkPauseMs per thread
  // The wait for the next test after one that failed, when shorter than the
  // period (0: the period), so that what comes back is seen soon.
  int retryMs = 0;
};

class TesterRunner;

// One test run as its test thread sees it. A run stays current until the
// runner abandons it (found hung, or the runner stopped while it ran);
// what an abandoned run would still write is dropped, so a test that
// returns late never overwrites a newer result or touches a tester that is
// gone.
class TestRun {
 public:
  // Runs `commit` under the runner's run lock when this run is current.
  // Returns whether it ran.
  bool Commit(const std::function<void()>& commit) const;
  // Resets the force event, then Commit (the end of a test). A test that
  // `failed` asks for the next one after the retry wait.
  bool Finish(const std::function<void()>& commit, bool failed = false) const;
  // True once the runner asked its test thread to stop.
  bool StopRequested() const { return control_.StopRequested(); }

 private:
  friend class TesterRunner;
  struct Shared;
  TestRun(std::shared_ptr<Shared> shared, std::uint64_t id,
          platform::StoppableThread::Control& control)
      : shared_(std::move(shared)), id_(id), control_(control) {}
  std::shared_ptr<Shared> shared_;
  std::uint64_t id_;
  platform::StoppableThread::Control& control_;
};

// What both health testers share: a periodic timer that sets the
// supervision event, a periodic thread that waits on the supervision, force
// and cancel events (and the retry event, which a failed test sets: the
// next test comes after the retry wait, not the period), and one test
// thread at a time. A test still running at a check raises the busy count;
// after hangChecks such checks it is abandoned: detached with what it
// holds, never ended by force, and the tester records the failure (hung
// hook); the next check starts a new test.
//
// Threads: the periodic thread runs checks and the hooks hung and
// startFailed; `test` runs on the test thread and must touch its tester's
// state only inside TestRun::Commit or Finish. The run lock (in the shared
// state) guards which run is current and is taken by Commit, Finish and
// every abandon; the tester's fields that a test writes are guarded by it.
// Lock order: the check lock before the run lock.
class TesterRunner {
 public:
  struct Hooks {
    std::function<void(const TestRun&)> test;  // one test, on the test thread
    std::function<void()> hung;         // a test was abandoned as hung (run lock held)
    std::function<void()> startFailed;  // no test thread could be started (run lock held)
    std::function<void()> periodicStart;  // the periodic thread begins, on that thread
  };

  // `name` (at most 9 characters) names its threads: name and " Timer"
  // (the timer), " Check" (the periodic thread), " Run" (a test).
  TesterRunner(std::string_view name, const TesterTiming& timing, Hooks hooks);
  // StopPeriodicTesting.
  ~TesterRunner();
  TesterRunner(const TesterRunner&) = delete;
  TesterRunner& operator=(const TesterRunner&) = delete;

  // Starts the periodic timer (first after firstMs) and the periodic thread
  // unless it runs; clears the cancel event.
  void StartPeriodicTesting();
  // Stops the timer, sets the cancel event, waits for the periodic thread
  // to end, then for the test thread up to joinChecks x checkPauseMs; a test
  // still running is abandoned (its run is no longer current).
  void StopPeriodicTesting();
  // Sets the force event: the periodic thread starts a test at once.
  void ForceTest();
  // One check (the periodic thread's, or any caller's): a test
  // that has ended is let go; one that still runs raises the busy count and
  // pauses checkPauseMs, and is abandoned at hangChecks; when none runs now
  // a new test starts. Returns true.
  bool RunTest();
  // Consecutive checks that found the test still running.
  int BusyCount() const;
  // Runs `f` under the run lock (the tester's fields a test writes).
  void WithRunLock(const std::function<void()>& f) const;

 private:
  void PeriodicTesting(platform::StoppableThread::Control& control);
  void StartTimer(int dueMs);
  void StopTimer();
  // Requires the run lock: no run is current any more.
  void AbandonLocked();

  const std::string name_;
  const TesterTiming timing_;
  const Hooks hooks_;
  std::shared_ptr<TestRun::Shared> shared_;
  platform::Event supervision_{true, false};
  platform::Event cancel_{true, false};
  platform::TimerQueue timers_;
  std::mutex timerLock_;  // guards timer_
  platform::TimerQueue::TimerId timer_ = 0;
  platform::StoppableThread periodic_;
  // checkLock_ guards test_: one check at a time (the periodic thread's, or
  // a caller's of RunTest), and StopPeriodicTesting. Others read the busy
  // count.
  std::mutex checkLock_;
  // A new object after each abandon: the abandoned one keeps only its
  // detached thread's state.
  std::unique_ptr<platform::StoppableThread> test_ = std::make_unique<platform::StoppableThread>();
  std::atomic<int> busyCount_{0};
};
