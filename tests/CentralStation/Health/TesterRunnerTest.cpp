#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "CentralStation/Health/TesterRunner.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// The periodic thread works on the runner's own events and hooks, so a
// stop (and the runner's end) must wait for it even when it is slower than
// the join limit that bounds the wait for a test (here 3 x 1 ms).
TEST(TesterRunnerTest, StopWaitsForThePeriodicThreadPastTheJoinLimit) {
  std::atomic<bool> began{false}, ended{false};
  TesterRunner::Hooks hooks;
  hooks.test = [](const TestRun&) {};
  hooks.periodicStart = [&] {
    began = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ended = true;
  };
  auto runner =
      std::make_unique<TesterRunner>("Tester", TesterTiming{600000, 600000, 1, 3, 3}, hooks);
  runner->StartPeriodicTesting();
  ASSERT_TRUE(WaitUntil([&] { return began.load(); }));
  runner.reset();
  EXPECT_TRUE(ended.load()) << "the runner ended while its periodic thread still ran";
}

}  // namespace
