#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/StoppableThread.h"
#include "tests/support/WaitUntil.h"

using platform::StoppableThread;

TEST(StoppableThreadTest, StopWakesAWaitingWorker) {
  StoppableThread thread;
  std::atomic<bool> sawStop{false};
  ASSERT_TRUE(thread.Start("test worker", [&](StoppableThread::Control& control) {
    while (control.SleepFor(60000)) {
    }
    sawStop = control.StopRequested();
  }));
  EXPECT_FALSE(thread.Start("test worker", [](StoppableThread::Control&) {}));
  EXPECT_TRUE(thread.Stop(5000));
  EXPECT_TRUE(sawStop.load());
  EXPECT_FALSE(thread.Running());
}

TEST(StoppableThreadTest, AWorkerThatIgnoresStopIsLeftRunningAndKnowsIt) {
  auto release = std::make_shared<platform::Event>(true);
  auto sawGivenUp = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<platform::Event>(true, false);
  const int givenUpBefore = StoppableThread::GivenUpRunning();
  StoppableThread thread;
  thread.Start("test worker", [release, sawGivenUp, ended](StoppableThread::Control& control) {
    release->Wait(10000);
    sawGivenUp->store(control.GivenUp());
    ended->Set();
  });
  EXPECT_FALSE(thread.Stop(20));
  EXPECT_EQ(StoppableThread::GivenUpRunning(), givenUpBefore + 1);
  release->Set();  // let it end before the test process does
  ASSERT_TRUE(ended->Wait(10000));
  EXPECT_TRUE(sawGivenUp->load());
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return StoppableThread::GivenUpRunning() == givenUpBefore; }));
}

// The worker runs under the name it was started with, cut to what the
// system keeps.
TEST(StoppableThreadTest, TheWorkerRunsUnderItsName) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {{"CS Dispatcher", "CS Dispatcher"},
               {"a name longer than fifteen", "a name longer t"}};
  for (const auto& c : cases) {
    StoppableThread thread;
    std::string seen;
    ASSERT_TRUE(thread.Start(c.name, [&](StoppableThread::Control&) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      seen = name;
    }));
    EXPECT_TRUE(thread.Stop());
    EXPECT_EQ(seen, c.shown);
  }
}

TEST(StoppableThreadTest, CanBeStartedAgainAfterStop) {
  StoppableThread thread;
  std::atomic<int> runs{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(thread.Start("test worker", [&](StoppableThread::Control&) { ++runs; }));
    EXPECT_TRUE(thread.Stop());
  }
  EXPECT_EQ(runs.load(), 2);
}

TEST(StoppableThreadTest, TheStopTokenEndsAConditionWait) {
  std::mutex lock;
  std::condition_variable_any wake;
  bool work = false;  // never set: only the stop ends the wait
  std::atomic<bool> ended{false};
  StoppableThread thread;
  ASSERT_TRUE(thread.Start("test worker", [&](StoppableThread::Control& control) {
    std::unique_lock held(lock);
    wake.wait(held, control.StopToken(), [&] { return work; });
    ended = control.StopRequested();
  }));
  EXPECT_TRUE(thread.Stop());
  EXPECT_TRUE(ended.load());
}

// The owner of a worker is freed while the worker still works on the
// owner's state after the stop: the owner's end waits for it, so nothing
// touches freed memory (the sanitizer runs catch a write after the free).
TEST(StoppableThreadTest, AnOwnerFreedWhileItsWorkerWorksOutlivesIt) {
  struct Owner {
    std::vector<int> results;
    StoppableThread worker;  // last: ends before results is freed
  };
  auto owner = std::make_unique<Owner>();
  platform::Event working(true, false);
  ASSERT_TRUE(owner->worker.Start("test worker",
                                  [o = owner.get(), &working](StoppableThread::Control& control) {
                                    working.Set();
                                    control.WakeEvent().Wait(platform::kInfinite);
                                    for (int i = 0; i < 100000; ++i) o->results.push_back(i);
                                  }));
  ASSERT_TRUE(working.Wait(10000));
  owner.reset();
}

// An owner kept alive by its worker's share (a worker that may be given up)
// is freed on the worker's thread when the worker ends: the owner's thread
// member is stopped on the thread it names, which must leave it to end
// instead of joining itself (that would end the process).
TEST(StoppableThreadTest, AnOwnerFreedByItsWorkersLastShareEndsOnTheWorkersThread) {
  struct Gone {  // the owner's first member, so the last to go
    std::shared_ptr<platform::Event> event;
    ~Gone() {
      if (event != nullptr) event->Set();
    }
  };
  struct Owner {
    Gone gone;
    StoppableThread worker;
  };
  const auto gone = std::make_shared<platform::Event>(true, false);
  auto owner = std::make_shared<Owner>();
  owner->gone.event = gone;
  const auto release = std::make_shared<platform::Event>(true, false);
  ASSERT_TRUE(owner->worker.Start(
      "test worker",
      [share = owner, release](StoppableThread::Control&) { release->Wait(platform::kInfinite); }));
  owner.reset();  // the worker's share is the last
  EXPECT_FALSE(gone->IsSet());
  release->Set();
  EXPECT_TRUE(gone->Wait(10000));
}
