#include "CentralStation/Health/TesterRunner.h"

#include <array>

struct TestRun::Shared {
  std::mutex runLock;        // guards current and the tester's fields a test writes
  std::uint64_t current = 0; // the current run; 0: none
  std::uint64_t last = 0;    // the last run handed out
  platform::Event force{true, false};
  platform::Event retry{true, false};  // the last test failed: the next comes after the retry wait
};

bool TestRun::Commit(const std::function<void()>& commit) const {
  std::lock_guard lock(shared_->runLock);
  if (shared_->current != id_) return false;
  commit();
  return true;
}

bool TestRun::Finish(const std::function<void()>& commit, bool failed) const {
  std::lock_guard lock(shared_->runLock);
  if (shared_->current != id_) return false;
  // A force that came while this test ran is answered by it; one that comes
  // once its results can be seen asks for a new test and is kept.
  shared_->force.Reset();
  commit();
  if (failed) shared_->retry.Set();
  return true;
}

TesterRunner::TesterRunner(std::string_view name, const TesterTiming& timing, Hooks hooks)
    : name_(name),
      timing_(timing),
      hooks_(std::move(hooks)),
      shared_(std::make_shared<TestRun::Shared>()),
      timers_(name_ + " Timer") {}

TesterRunner::~TesterRunner() { StopPeriodicTesting(); }

void TesterRunner::StartPeriodicTesting() {
  StartTimer(timing_.firstMs);
  cancel_.Reset();
  if (periodic_.Running()) return;
  periodic_.Start(name_ + " Check", [this](platform::StoppableThread::Control& control) {
    PeriodicTesting(control);
  });
}

void TesterRunner::StopPeriodicTesting() {
  StopTimer();
  cancel_.Set();
  // The periodic thread first: it is the one that starts tests. It works on
  // this runner's own members, so it is never left running: it is waited
  // for until it ends, which is soon, since each of its waits ends at the
  // cancel event and the longest is one check pause.
  periodic_.Stop(platform::kInfinite);
  // It may have started the timer again while it ended.
  StopTimer();
  const int limitMs = timing_.joinChecks * timing_.checkPauseMs;
  std::lock_guard check(checkLock_);
  if (!test_->Stop(limitMs)) WithRunLock([this] { AbandonLocked(); });
}

void TesterRunner::ForceTest() { shared_->force.Set(); }

int TesterRunner::BusyCount() const { return busyCount_.load(); }

void TesterRunner::WithRunLock(const std::function<void()>& f) const {
  std::lock_guard lock(shared_->runLock);
  f();
}

void TesterRunner::AbandonLocked() { shared_->current = 0; }

void TesterRunner::StartTimer(int dueMs) {
  std::lock_guard lock(timerLock_);
  if (timer_ != 0) return;
  timer_ = timers_.Create(dueMs, timing_.periodMs, [this] { supervision_.Set(); });
}

void TesterRunner::StopTimer() {
  platform::TimerQueue::TimerId id = 0;
  {
    std::lock_guard lock(timerLock_);
    std::swap(id, timer_);
  }
  if (id != 0) timers_.Cancel(id);
}

void TesterRunner::PeriodicTesting(platform::StoppableThread::Control& control) {
  if (hooks_.periodicStart) hooks_.periodicStart();
  const std::array<platform::Event*, 5> waits{&supervision_, &shared_->force, &shared_->retry,
                                              &cancel_, &control.WakeEvent()};
  while (!control.StopRequested()) {
    switch (platform::WaitAny(waits, platform::kInfinite)) {
      case 0:
        // The next run is one period after this one started.
        supervision_.Reset();
        StopTimer();
        RunTest();
        if (!control.StopRequested()) StartTimer(timing_.periodMs);
        break;
      case 1:
        shared_->force.Reset();
        RunTest();
        break;
      case 2:
        // The next run is one retry wait after the failed one ended (the
        // timer's period stays the supervision period).
        shared_->retry.Reset();
        if (timing_.retryMs > 0 && timing_.retryMs < timing_.periodMs) {
          StopTimer();
          StartTimer(timing_.retryMs);
        }
        break;
      default:
        return;
    }
  }
}

bool TesterRunner::RunTest() {
  std::lock_guard check(checkLock_);
  if (!test_->Running()) {
    busyCount_.store(0);
  } else {
    const int busy = busyCount_.fetch_add(1) + 1;
    platform::Event pause(true, false);
    pause.Wait(timing_.checkPauseMs);
    if (busy >= timing_.hangChecks && test_->Running()) {
      // Detached, never ended by force: what it holds stays alive until it
      // returns, and what it would still write is dropped.
      test_->Stop(0);
      test_ = std::make_unique<platform::StoppableThread>();
      WithRunLock([this] {
        AbandonLocked();
        if (hooks_.hung) hooks_.hung();
        shared_->force.Reset();
      });
    }
  }
  if (test_->Running()) return true;
  busyCount_.store(0);
  std::uint64_t id = 0;
  WithRunLock([&] {
    id = ++shared_->last;
    shared_->current = id;
  });
  bool started = false;
  try {
    started = test_->Start(name_ + " Run", [shared = shared_, id, test = hooks_.test](
                                               platform::StoppableThread::Control& control) {
      test(TestRun(shared, id, control));
    });
  } catch (...) {  // no thread could be made
  }
  if (!started) {
    WithRunLock([this] {
      AbandonLocked();
      if (hooks_.startFailed) hooks_.startFailed();
    });
  }
  return true;
}
