#include "platform/Event.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SteadyClock.h"
#include "tests/support/WaitUntil.h"

using platform::Event;
using platform::ManualSteadyClock;
using platform::kWaitTimeout;
using platform::WaitAny;

TEST(EventTest, WaitAnyReturnsLowestSignalledIndex) {
  Event a(true), b(true), c(true);
  b.Set();
  c.Set();
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 1);
  a.Set();
  EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 0);
}

TEST(EventTest, ZeroTimeoutOnlyLooks) {
  Event a, b;
  EXPECT_EQ(WaitAny({&a, &b}, 0), kWaitTimeout);
  EXPECT_EQ(WaitAny({&a, &b}, 20), kWaitTimeout);
}

TEST(EventTest, AutoResetIsTakenOnceManualStaysSet) {
  Event autoReset(false), manual(true);
  autoReset.Set();
  manual.Set();
  EXPECT_TRUE(autoReset.Wait(0));
  EXPECT_FALSE(autoReset.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(manual.Wait(0));
  manual.Reset();
  EXPECT_FALSE(manual.Wait(0));
}

// The waiters wait by a manual clock that never moves, so once the clock
// counts them all in its wait only the Set can end them.
TEST(EventTest, SetWakesEveryWaiterOfAManualEvent) {
  ManualSteadyClock clock;
  Event gate(true);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (gate.Wait(10000, clock)) ++woken;
    });
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 4; }));
  gate.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(EventTest, WaitAnyWakesOnALaterSetOfAnyEvent) {
  ManualSteadyClock clock;
  Event a, b;
  int result = kWaitTimeout;
  std::thread waiter([&] { result = WaitAny({&a, &b}, 10000, clock); });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  b.Set();
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(b.IsSet());  // auto-reset: taken by the waiter
}

// A timed wait by a manual clock lasts until the clock is moved to its
// deadline, however long that takes: a move short of it leaves the wait to
// a Set, a move onto it ends the wait timed out, and a move after the wait
// has ended reaches nothing of it.
TEST(EventTest, TimedWaitOnAManualClockEndsWhenTheClockReachesTheDeadline) {
  ManualSteadyClock clock;
  Event event;
  const auto waitInThread = [&](int& result) {
    return std::thread([&] { result = event.Wait(100, clock) ? 1 : 0; });
  };
  int setResult = -1;
  std::thread setWaiter = waitInThread(setResult);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  clock.Advance(std::chrono::milliseconds(99));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  event.Set();
  setWaiter.join();
  EXPECT_EQ(setResult, 1) << "99 ms of 100: still waiting when set";

  int timedResult = -1;
  std::thread timedWaiter = waitInThread(timedResult);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  clock.Advance(std::chrono::milliseconds(100));
  timedWaiter.join();
  EXPECT_EQ(timedResult, 0);
  EXPECT_EQ(clock.Waiting(), 0);
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(WaitAny({&event}, 0, clock), kWaitTimeout);
}
