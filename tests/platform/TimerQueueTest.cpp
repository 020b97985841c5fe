#include "platform/TimerQueue.h"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/Event.h"
#include "platform/SteadyClock.h"
#include "tests/support/WaitUntil.h"

namespace {

using platform::Event;
using platform::ManualSteadyClock;
using platform::TimerQueue;
using std::chrono::milliseconds;

constexpr int kWaitMs = 10000;

// Runs a marker timer due now and waits for it. Timers run in the order
// they are due, so once it has run every timer due by the clock's time has
// run too (a periodic one as often as it fell due).
void RunDueTimers(TimerQueue& queue) {
  Event ran(true);
  queue.Create(0, 0, [&] { ran.Set(); });
  ASSERT_TRUE(ran.Wait(kWaitMs));
}

// Moves the clock once the timer thread waits on it, so that only the move
// can wake the thread.
void AdvanceWhileWaiting(ManualSteadyClock& clock, milliseconds d) {
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() > 0; }));
  clock.Advance(d);
}

// Moving the clock wakes the timer thread: nothing runs before its time, a
// one-shot timer runs once, a periodic one at every period the clock passes,
// and a cancelled one never again.
TEST(TimerQueueTest, OneShotRunsOncePeriodicRepeats) {
  ManualSteadyClock clock;
  TimerQueue queue("test timers", clock);
  std::atomic<int> once{0}, periodic{0};
  queue.Create(5, 0, [&] { ++once; });
  const auto id = queue.Create(5, 5, [&] { ++periodic; });
  AdvanceWhileWaiting(clock, milliseconds(4));
  RunDueTimers(queue);
  EXPECT_EQ(once.load(), 0);
  EXPECT_EQ(periodic.load(), 0);

  AdvanceWhileWaiting(clock, milliseconds(1));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return periodic.load() == 1; }));
  EXPECT_EQ(once.load(), 1);
  AdvanceWhileWaiting(clock, milliseconds(10));
  RunDueTimers(queue);
  EXPECT_EQ(periodic.load(), 3);
  EXPECT_EQ(once.load(), 1);

  queue.Cancel(id);
  clock.Advance(milliseconds(50));
  RunDueTimers(queue);
  EXPECT_EQ(periodic.load(), 3);
  EXPECT_EQ(once.load(), 1);
}

// Cancel returns only after the running callback has ended: the callback
// goes on until its timer is gone, which Cancel does before it waits.
TEST(TimerQueueTest, CancelIsIdempotentAndWaitsForARunningCallback) {
  ManualSteadyClock clock;
  TimerQueue queue("test timers", clock);
  Event entered(true);
  std::atomic<bool> finished{false};
  TimerQueue::TimerId id = 0;
  id = queue.Create(10, 1000, [&] {
    entered.Set();
    // A periodic timer stays known while it runs, until it is cancelled.
    testsupport::WaitUntil([&] { return !queue.Change(id, 1000); });
    finished = true;
  });
  AdvanceWhileWaiting(clock, milliseconds(10));
  ASSERT_TRUE(entered.Wait(kWaitMs));
  queue.Cancel(id);
  EXPECT_TRUE(finished.load());
  queue.Cancel(id);
  queue.Cancel(12345);
}

// A periodic callback that cancels its own timer returns from Cancel at once
// and its timer never runs again, though the clock passes its next periods.
TEST(TimerQueueTest, CallbackMayCancelItself) {
  ManualSteadyClock clock;
  TimerQueue queue("test timers", clock);
  Event done(true);
  std::atomic<int> runs{0};
  TimerQueue::TimerId id = 0;
  id = queue.Create(10, 10, [&] {
    ++runs;
    queue.Cancel(id);
    done.Set();
  });
  AdvanceWhileWaiting(clock, milliseconds(10));
  ASSERT_TRUE(done.Wait(kWaitMs)) << "Cancel from its own callback did not return";
  clock.Advance(milliseconds(100));
  RunDueTimers(queue);
  EXPECT_EQ(runs.load(), 1);
}

// A timer moved to an earlier time runs then (the thread is woken for it);
// a finished or unknown one is refused, so its owner creates a new one. On
// the real clock: the thread, waiting an hour for the timer, must be woken.
TEST(TimerQueueTest, ChangeMovesAPendingTimerAndRefusesAFinishedOne) {
  TimerQueue queue("test timers");
  Event ran(true);
  std::atomic<int> runs{0};
  const auto id = queue.Create(3600 * 1000, 0, [&] {
    ++runs;
    ran.Set();
  });
  ASSERT_TRUE(queue.Change(id, 0));
  ASSERT_TRUE(ran.Wait(kWaitMs));
  EXPECT_FALSE(queue.Change(id, 0));
  EXPECT_FALSE(queue.Change(12345, 0));
  EXPECT_EQ(runs.load(), 1);

  Event periodicRan(true);
  const auto periodic = queue.Create(3600 * 1000, 3600 * 1000, [&] { periodicRan.Set(); });
  ASSERT_TRUE(queue.Change(periodic, 0));
  ASSERT_TRUE(periodicRan.Wait(kWaitMs));
  EXPECT_TRUE(queue.Change(periodic, 0));  // a periodic timer stays pending
  queue.Cancel(periodic);
  EXPECT_FALSE(queue.Change(periodic, 0));
}

}  // namespace
