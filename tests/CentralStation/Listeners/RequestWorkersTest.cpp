#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CentralStation/Listeners/RequestWorkers.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWorkers = 16;

// A request of communicator `mac`, numbered `n` in its first data byte.
std::unique_ptr<ClientRequest> RequestOf(std::uint32_t mac, int n) {
  auto r = std::make_unique<ClientRequest>();
  r->length = static_cast<int>(kCommMacOffset + 7);
  for (std::size_t i = 0; i < 4; ++i) {
    r->buffer[kCommMacOffset + 2 + i] = static_cast<std::uint8_t>(mac >> (24 - 8 * i));
  }
  r->buffer[kCommMacOffset + 6] = static_cast<std::uint8_t>(n);
  return r;
}

int NumberOf(const ClientRequest& r) { return r.buffer[kCommMacOffset + 6]; }

// Requests of different communicators submitted at once all run side by
// side, burst after burst: every handler waits until all of its burst have
// started, which they do only if a worker woke for each.
TEST(RequestWorkersTest, ABurstOfDifferentCommunicatorsRunsSideBySide) {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  std::atomic<int> together{0}, handled{0};
  RequestWorkers workers;
  ASSERT_TRUE(workers.Start(
      kWorkers,
      [&](ClientRequest&) {
        std::unique_lock l(lock);
        const int burst = started / kWorkers;
        ++started;
        changed.notify_all();
        if (changed.wait_for(l, 10s, [&] { return started >= (burst + 1) * kWorkers; })) ++together;
        ++handled;
      },
      [](ClientRequest&) {}));
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < kWorkers; ++i) {
      workers.Submit(RequestOf(static_cast<std::uint32_t>(burst * 100 + i), 0));
    }
    ASSERT_TRUE(
        testsupport::WaitUntil([&] { return handled.load() == (burst + 1) * kWorkers; }, 15s));
    // The workers go back to sleep before the next burst.
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(together.load(), 3 * kWorkers);
}

// One communicator's requests are handled one at a time in the order
// submitted, while another communicator's go on beside them.
TEST(RequestWorkersTest, OneCommunicatorsRequestsRunInTurnInOrder) {
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> inFlight{0}, overlapped{0}, others{0};
  const std::uint64_t seven = RequestOf(7, 0)->MacKey();
  RequestWorkers workers;
  ASSERT_TRUE(workers.Start(
      4,
      [&](ClientRequest& r) {
        if (r.MacKey() != seven) {
          ++others;
          return;
        }
        if (inFlight.fetch_add(1) != 0) ++overlapped;
        std::this_thread::sleep_for(1ms);
        {
          std::lock_guard l(lock);
          order.push_back(NumberOf(r));
        }
        inFlight.fetch_sub(1);
      },
      [](ClientRequest&) {}));
  for (int n = 0; n < 30; ++n) {
    workers.Submit(RequestOf(7, n));
    workers.Submit(RequestOf(static_cast<std::uint32_t>(1000 + n), n));
  }
  ASSERT_TRUE(testsupport::WaitUntil([&] { return workers.Outstanding() == 0; }));
  EXPECT_EQ(overlapped.load(), 0);
  EXPECT_EQ(others.load(), 30);
  std::vector<int> expected;
  for (int n = 0; n < 30; ++n) expected.push_back(n);
  EXPECT_EQ(order, expected);
}

// Submitters on several threads at once: every request is handled exactly
// once and none is left waiting for a worker that was never woken.
TEST(RequestWorkersTest, ConcurrentSubmittersLoseNoRequest) {
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> handled{0};
  RequestWorkers workers;
  ASSERT_TRUE(workers.Start(kWorkers, [&](ClientRequest&) { ++handled; }, [](ClientRequest&) {}));
  std::vector<std::thread> submitters;
  for (int t = 0; t < kThreads; ++t) {
    submitters.emplace_back([&workers, t] {
      for (int i = 0; i < kEach; ++i) {
        workers.Submit(RequestOf(static_cast<std::uint32_t>((t * kEach + i) % 50), i));
        // Now and then the workers fall asleep.
        if (i % 97 == 0) std::this_thread::sleep_for(200us);
      }
    });
  }
  for (std::thread& s : submitters) s.join();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return handled.load() == kThreads * kEach; }, 20s))
      << handled.load() << " of " << kThreads * kEach;
  // A request counts as outstanding until its handler has returned.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return workers.Outstanding() == 0; }));
}

// A stop lets the request being handled finish and drops the ones that
// wait behind it; each request reaches exactly one of the two.
TEST(RequestWorkersTest, StopFinishesTheRunningRequestAndDropsTheWaitingOnes) {
  std::atomic<bool> started{false}, release{false};
  std::atomic<int> handled{0}, dropped{0};
  RequestWorkers workers;
  ASSERT_TRUE(workers.Start(
      2,
      [&](ClientRequest&) {
        started = true;
        while (!release.load()) std::this_thread::sleep_for(1ms);
        ++handled;
      },
      [&](ClientRequest&) { ++dropped; }));
  for (int n = 0; n < 5; ++n) workers.Submit(RequestOf(9, n));
  // The first request is being handled (a worker woken late would find the
  // stop first and drop it too).
  ASSERT_TRUE(testsupport::WaitUntil([&] { return started.load(); }));
  EXPECT_EQ(workers.Outstanding(), 5u);
  std::thread stopper([&] { workers.Stop(); });
  // The running request is let go only once the stop has begun, which a
  // request of the same MAC shows by being dropped at once; those sent
  // before that wait behind the running one and are dropped with the rest.
  int probes = 0;
  while (dropped.load() == 0) {
    workers.Submit(RequestOf(9, 5 + probes++));
    if (dropped.load() == 0) std::this_thread::sleep_for(1ms);
  }
  release = true;
  stopper.join();
  EXPECT_EQ(handled.load(), 1);
  EXPECT_EQ(dropped.load(), 4 + probes);
  workers.Submit(RequestOf(9, 5 + probes));  // after the stop: dropped at once
  EXPECT_EQ(dropped.load(), 5 + probes);
}

}  // namespace
