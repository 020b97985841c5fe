#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "console/HistoryReads.h"

namespace {

// A read that hangs until it is asked to stop, as a database read stuck in
// its call would until it is cancelled.
struct HangingRead {
  std::mutex lock;
  std::condition_variable_any wake;
  std::atomic<int> begun{0};
  std::atomic<int> stopped{0};
  std::vector<int> touched;  // written after the stop: freed memory if the read outlived it

  HistoryReads::Read Make() {
    return [this](std::stop_token stop) {
      std::unique_lock<std::mutex> hold(lock);
      ++begun;
      wake.notify_all();
      wake.wait(hold, stop, [] { return false; });
      touched.push_back(1);
      ++stopped;
      wake.notify_all();
    };
  }
  void WaitBegun(int count) {
    std::unique_lock<std::mutex> hold(lock);
    wake.wait(hold, [&] { return begun.load() >= count; });
  }
};

TEST(HistoryReadsTest, StopAllEndsAHangingReadBeforeItReturns) {
  auto read = std::make_unique<HangingRead>();
  {
    HistoryReads reads;
    ASSERT_TRUE(reads.Start(read->Make()));
    read->WaitBegun(1);
    reads.StopAll();
    EXPECT_EQ(read->stopped.load(), 1) << "StopAll returned while the read still ran";
  }
  // The read's state goes now; a read left running would write to it after.
  read.reset();
}

TEST(HistoryReadsTest, ANewReadStopsTheOneGivenUpAndTheEndJoinsBoth) {
  HangingRead read;
  {
    HistoryReads reads;
    ASSERT_TRUE(reads.Start(read.Make()));
    read.WaitBegun(1);
    ASSERT_TRUE(reads.Start(read.Make()));
    read.WaitBegun(2);
    // The first read was asked to stop when the second started.
    {
      std::unique_lock<std::mutex> hold(read.lock);
      read.wake.wait(hold, [&] { return read.stopped.load() >= 1; });
    }
    EXPECT_EQ(read.stopped.load(), 1);
  }
  // The destructor stopped and joined the second.
  EXPECT_EQ(read.stopped.load(), 2);
  EXPECT_EQ(read.touched.size(), 2u);
}

// Address space in use now, from /proc/self/statm (pages). Unused in the
// sanitizer trees, which skip the test below.
[[maybe_unused]] rlim_t AddressSpaceInUse() {
  unsigned long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

// With no room left for a thread's stack the read is refused with false,
// and nothing is thrown. (The sanitizers' runtimes need the address space
// themselves, so the check runs in the plain build only.)
TEST(HistoryReadsTest, AReadThatGetsNoThreadIsRefusedWithoutAThrow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtimes need the address space";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HistoryReads reads;
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = AddressSpaceInUse() + (1u << 20);
        setrlimit(RLIMIT_AS, &limit);
        bool started = true;
        try {
          started = reads.Start([](std::stop_token) {});
        } catch (...) {
          std::_Exit(2);
        }
        std::_Exit(started ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
