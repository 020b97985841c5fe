#include "platform/StoppableThread.h"

#include <atomic>

#include <gtest/gtest.h>

using platform::StoppableThread;

TEST(StoppableThreadTest, StopWakesAWaitingWorker) {
  StoppableThread thread;
  std::atomic<bool> sawStop{false};
  ASSERT_TRUE(thread.Start([&](StoppableThread::Control& control) {
    while (control.SleepFor(60000)) {
    }
    sawStop = control.StopRequested();
  }));
  EXPECT_FALSE(thread.Start([](StoppableThread::Control&) {}));
  EXPECT_TRUE(thread.Stop(5000));
  EXPECT_TRUE(sawStop.load());
  EXPECT_FALSE(thread.Running());
}

TEST(StoppableThreadTest, AWorkerThatIgnoresStopIsLeftRunning) {
  auto release = std::make_shared<platform::Event>(true);
  StoppableThread thread;
  thread.Start([release](StoppableThread::Control&) { release->Wait(10000); });
  EXPECT_FALSE(thread.Stop(20));
  release->Set();  // let it end before the test process does
}

TEST(StoppableThreadTest, CanBeStartedAgainAfterStop) {
  StoppableThread thread;
  std::atomic<int> runs{0};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(thread.Start([&](StoppableThread::Control&) { ++runs; }));
    EXPECT_TRUE(thread.Stop());
  }
  EXPECT_EQ(runs.load(), 2);
}
