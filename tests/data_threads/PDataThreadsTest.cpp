/*
 * Thread tests for PData's shared state. Eight threads released together must all get the same
 * QueryMaker. Page refreshes running beside a display-list builder and a grid-style reader must
 * all finish. Each test ends with DeleteQueryMaker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "data/PData.h"
#include "data/QueryMaker.h"
#include "tests/support/TempHome.h"

namespace {

TEST(PDataThreadsTest, ThreadsArrivingTogetherShareOneQueryMaker) {
  testsupport::TempHome home;
  constexpr int kThreads = 8;
  std::vector<std::shared_ptr<QueryMaker>> seen(kThreads);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread spins on go, so the first GetQueryMaker calls come nearly together and a
    // creation race would show as differing pointers in seen.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = PData::GetQueryMaker();
    });
  }
  go.store(true);
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(seen[i].get(), seen[0].get());
  PData::DeleteQueryMaker();
}

TEST(PDataThreadsTest, PageRefreshBesideTheGridReaderNeitherRacesNorDeadlocks) {
  testsupport::TempHome home;
  QueryMaker::setDBValid(false);  // every refresh fails at once and clears the list
  std::atomic<bool> stop{false};
  std::thread grid([&] {
    while (!stop.load()) {
      std::lock_guard<std::mutex> lock(PData::SubscriberDisplayLock);
      // volatile keeps the size read under the display lock from being optimised away.
      volatile std::size_t n = PData::SubscriberDisplayList.size();
      (void)n;
    }
  });
  std::thread builder([&] {
    for (int i = 0; i < 200; ++i) {
      // The builder rebuilds the display list while holding SubscriberListLock, and the grid
      // thread holds SubscriberDisplayLock at the same moments.
      std::lock_guard<std::recursive_mutex> lock(PData::SubscriberListLock);
      PData::SubscriberList.assign(3, SubscriberRec{});
      PData::BuildSubscriberDisplayList();
    }
  });
  // The main thread refreshes 200 times alongside both loops. The test passes only if every join
  // returns.
  for (int i = 0; i < 200; ++i) PData::RefreshSubscriberPage(0, 0, 15, 1, 0, 0, 0);
  builder.join();
  stop.store(true);
  grid.join();
  PData::DeleteQueryMaker();
}

}  // namespace
