#include "platform/TimerQueue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Event.h"

using platform::Event;
using platform::TimerQueue;

TEST(TimerQueueTest, OneShotRunsOncePeriodicRepeats) {
  TimerQueue queue;
  std::atomic<int> once{0}, periodic{0};
  Event periodicRanThrice(true);
  queue.Create(5, 0, [&] { ++once; });
  const auto id = queue.Create(5, 5, [&] {
    if (++periodic == 3) periodicRanThrice.Set();
  });
  ASSERT_TRUE(periodicRanThrice.Wait(10000));
  queue.Cancel(id);
  const int seen = periodic.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(periodic.load(), seen);
  EXPECT_EQ(once.load(), 1);
}

TEST(TimerQueueTest, CancelIsIdempotentAndWaitsForARunningCallback) {
  TimerQueue queue;
  Event entered(true);
  std::atomic<bool> finished{false};
  const auto id = queue.Create(0, 0, [&] {
    entered.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  ASSERT_TRUE(entered.Wait(10000));
  queue.Cancel(id);
  EXPECT_TRUE(finished.load());
  queue.Cancel(id);
  queue.Cancel(12345);
}

TEST(TimerQueueTest, CallbackMayCancelItself) {
  TimerQueue queue;
  Event done(true);
  std::atomic<int> runs{0};
  TimerQueue::TimerId id = 0;
  Event created(true);
  id = queue.Create(1, 1, [&] {
    created.Wait(10000);
    ++runs;
    queue.Cancel(id);
    done.Set();
  });
  created.Set();
  ASSERT_TRUE(done.Wait(10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs.load(), 1);
}

// A timer moved to an earlier time runs then (the thread is woken for it);
// a finished or unknown one is refused, so its owner creates a new one.
TEST(TimerQueueTest, ChangeMovesAPendingTimerAndRefusesAFinishedOne) {
  TimerQueue queue;
  Event ran(true);
  std::atomic<int> runs{0};
  const auto id = queue.Create(3600 * 1000, 0, [&] {
    ++runs;
    ran.Set();
  });
  ASSERT_TRUE(queue.Change(id, 0));
  ASSERT_TRUE(ran.Wait(10000));
  EXPECT_FALSE(queue.Change(id, 0));
  EXPECT_FALSE(queue.Change(12345, 0));
  EXPECT_EQ(runs.load(), 1);

  Event periodicRan(true);
  const auto periodic = queue.Create(3600 * 1000, 3600 * 1000, [&] { periodicRan.Set(); });
  ASSERT_TRUE(queue.Change(periodic, 0));
  ASSERT_TRUE(periodicRan.Wait(10000));
  EXPECT_TRUE(queue.Change(periodic, 0));  // a periodic timer stays pending
  queue.Cancel(periodic);
  EXPECT_FALSE(queue.Change(periodic, 0));
}
