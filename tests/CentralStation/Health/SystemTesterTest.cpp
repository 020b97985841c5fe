// The system tester with a fake dispatcher probe, a test folder and
// scaled-down periods.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "CentralStation/Health/DispatcherProbe.h"
#include "CentralStation/Health/SystemTester.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// Runs only when forced. A check that finds the last run's thread still
// ending pauses 50 ms before it looks again, so a forced run right after
// another one is not lost to that thread's last steps.
constexpr TesterTiming kForcedOnly{600000, 600000, 50, 3, 20};

// A dispatcher whose loop counter and queue level the test sets; a reading
// of the counter can be made to block.
struct FakeDispatcher {
  std::atomic<int> loops{100};
  std::atomic<int> level{0};
  std::atomic<int> counterReads{0};   // readings begun
  std::atomic<int> countersTaken{0};  // readings that have their value
  std::atomic<platform::Event*> block{nullptr};
  FakeDispatcher() {
    SetDispatcherProbe(DispatcherProbe{[this] {
                                         counterReads.fetch_add(1);
                                         if (platform::Event* b = block.load()) {
                                           b->Wait(platform::kInfinite);
                                         }
                                         const int value = loops.load();
                                         countersTaken.fetch_add(1);
                                         return value;
                                       },
                                       [this] { return level.load(); }});
  }
  ~FakeDispatcher() { ClearDispatcherProbe(); }
};

// One forced run; returns the status after it.
int RunOnce(SystemTester& tester) {
  const int before = tester.GetRunsDone();
  tester.ForceTest();
  EXPECT_TRUE(WaitUntil([&] { return tester.GetRunsDone() > before; }));
  return tester.GetSysStatus();
}

class SystemTesterTest : public ::testing::Test {
 protected:
  // Waits until the tester's periodic thread has taken its first counter,
  // so that a change the test makes next is seen by the first run only.
  void AwaitFirstCounter() {
    ASSERT_TRUE(WaitUntil([&] { return dispatcher_.countersTaken >= 1; }));
  }
  testsupport::TempHome home_;
  FakeDispatcher dispatcher_;
};

TEST_F(SystemTesterTest, NewTesterReportsAllWellUntilItsFirstRun) {
  SystemTester tester(kForcedOnly);
  EXPECT_EQ(gpSystemTester.Get(), &tester);
  EXPECT_EQ(tester.GetSysStatus(), 0);
  EXPECT_EQ(tester.GetBusyCount(), 0);
}

// The periodic thread takes the first counter when it starts: a counter
// that has not moved since fails the alive test, one that moves again
// clears it; a counter above 32000 fails as well.
TEST_F(SystemTesterTest, FrozenLoopCounterFailsTheAliveTestUntilItMoves) {
  SystemTester tester(kForcedOnly);
  AwaitFirstCounter();
  EXPECT_EQ(RunOnce(tester), kSysDispatcherStuck);
  EXPECT_EQ(RunOnce(tester), kSysDispatcherStuck);
  dispatcher_.loops = 101;
  EXPECT_EQ(RunOnce(tester), 0);
  EXPECT_EQ(RunOnce(tester), kSysDispatcherStuck) << "still 101";
  dispatcher_.loops = 0;  // wrapped
  EXPECT_EQ(RunOnce(tester), 0);
  dispatcher_.loops = 32001;
  EXPECT_EQ(RunOnce(tester), kSysDispatcherStuck);
}

TEST_F(SystemTesterTest, QueueLevelAboveNormalFailsTheResourceTest) {
  SystemTester tester(kForcedOnly);
  AwaitFirstCounter();
  for (int level : {1, 2, 3, 0}) {
    SCOPED_TRACE(level);
    dispatcher_.level = level;
    ++dispatcher_.loops;
    EXPECT_EQ(RunOnce(tester), level != 0 ? kSysQueueLoaded : 0);
  }
}

// Without a dispatcher neither dispatcher test has anything to fail on.
TEST(SystemTesterNoDispatcherTest, BothDispatcherTestsPass) {
  testsupport::TempHome home;
  SystemTester tester(kForcedOnly);
  EXPECT_EQ(RunOnce(tester), 0);
  EXPECT_EQ(RunOnce(tester), 0);
}

// The file gets one line with the local time; the folder being a regular
// file, a missing folder, or a link in the file's place fail the test, and
// the link's target is left as it was.
TEST_F(SystemTesterTest, DiskTestWritesItsLineAndNeverFollowsALink) {
  const auto at = std::chrono::system_clock::from_time_t(1700000000) + std::chrono::milliseconds(7);
  platform::ManualClock clock(at);
  const platform::LocalTime t = platform::ToLocalTime(at);
  SystemTester tester(kForcedOnly, home_.Home(), clock);
  AwaitFirstCounter();
  EXPECT_EQ(tester.DiskTest(), 0);
  char expected[64];
  std::snprintf(expected, sizeof expected, "%02d-%02d-%04d %02d:%02d:%02d:007 SysMonitor Test\n",
                t.month, t.day, t.year, t.hour, t.minute, t.second);
  const std::string path = home_.Home() + kSysTestFileName;
  EXPECT_EQ(testsupport::ReadFile(path), expected);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  testsupport::WriteFile(home_.Home() + "plain", "x");
  const std::string victim = home_.Home() + "victim";
  testsupport::WriteFile(victim, "keep me");
  ::unlink(path.c_str());
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  for (const std::string& folder :
       {home_.Home() + "plain/", home_.Home() + "missing/", home_.Home()}) {
    SCOPED_TRACE(folder);
    SystemTester other(kForcedOnly, folder, clock);
    EXPECT_EQ(other.DiskTest(), kSysDiskFailed);
  }
  EXPECT_EQ(testsupport::ReadFile(victim), "keep me");

  ++dispatcher_.loops;
  EXPECT_EQ(RunOnce(tester), kSysDiskFailed) << "only the disk test fails";
}

// No descriptor left: the socket test fails. Tried in a child process, so
// the limit binds nothing of the test program's.
TEST_F(SystemTesterTest, NoSocketFailsTheSocketTest) {
  SystemTester tester(kForcedOnly);
  EXPECT_EQ(tester.CPUFunctionTest(), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NOFILE, &none);
    ::_exit(tester.CPUFunctionTest());
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kSysSocketFailed);
}

// A run that hangs (here in the counter reading) is given up at the third
// check and every result is set failed; the new run that follows blocks at
// the same reading, so the results it has not reached still show the
// failure (a reading waits for the one before it). Once the dispatcher
// answers again, runs pass, and the given-up
// run's late results are dropped.
TEST_F(SystemTesterTest, HungRunIsReportedFailedAndLaterRunsStillGo) {
  platform::Event release(true, false);
  SystemTester tester(kForcedOnly);
  AwaitFirstCounter();
  dispatcher_.block = &release;
  tester.ForceTest();
  ASSERT_TRUE(WaitUntil([&] { return dispatcher_.counterReads == 2; }));
  for (int busy = 1; busy < kForcedOnly.hangChecks; ++busy) {
    tester.ForceTest();
    ASSERT_TRUE(WaitUntil([&] { return tester.GetBusyCount() == busy; }));
    EXPECT_EQ(tester.GetSysStatus(), 0) << "still running, not yet hung";
  }
  tester.ForceTest();
  ASSERT_TRUE(WaitUntil([&] { return tester.GetSysStatus() == (kSysDispatcherStuck | kSysQueueLoaded); }));
  EXPECT_EQ(tester.GetRunsDone(), 0);

  ++dispatcher_.loops;
  dispatcher_.block = nullptr;
  release.Set();
  ASSERT_TRUE(WaitUntil([&] { return tester.GetRunsDone() == 1; }));
  EXPECT_EQ(tester.GetSysStatus(), 0);
  ++dispatcher_.loops;
  EXPECT_EQ(RunOnce(tester), 0);
}

}  // namespace
