#include "platform/Event.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using platform::Event;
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

TEST(EventTest, SetWakesEveryWaiterOfAManualEvent) {
  Event gate(true);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (gate.Wait(10000)) ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(EventTest, WaitAnyWakesOnALaterSetOfAnyEvent) {
  Event a, b;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b.Set();
  });
  EXPECT_EQ(WaitAny({&a, &b}, 10000), 1);
  setter.join();
  EXPECT_FALSE(b.IsSet());  // auto-reset: taken by the waiter
}
