/*
 * Tests WaitReady, which waits for poll events on one socket, an optional wake descriptor, and a
 * deadline from a steady clock. It returns kReady, kTimedOut, kWoken or kFailed. A connected Unix
 * socket pair supplies the states: the far end sends data, closes, or the near end's send buffer
 * is filled. WakeFd stays set until Clear, so a wake counts whether it came before or during the
 * wait. Extra tests show that signals restart the wait only for its remaining time, and that on
 * ManualSteadyClock the deadline comes only from Advance.
 */
#include "platform/SocketWait.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/SteadyClock.h"
#include "platform/UniqueFd.h"
#include "platform/WakeFd.h"
#include "tests/support/WaitUntil.h"

using platform::DeadlineAfter;
using platform::kNoDeadline;
using platform::UniqueFd;
using platform::WaitReady;
using platform::WaitResult;
using platform::WakeFd;

namespace {

// A connected pair of stream sockets: `near` is waited on, `far` acts.
struct SocketPair {
  SocketPair() {
    int fds[2] = {-1, -1};
    // Unix stream sockets give a connected pair with no network involved.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near.Reset(fds[0]);
    far.Reset(fds[1]);
  }
  UniqueFd near;
  UniqueFd far;
};

// Fills the send buffer of `socket` so that it is no longer writable.
void FillSendBuffer(int socket) {
  char chunk[4096] = {};
  // Non-blocking sends of 4096 bytes repeat until send stops succeeding, leaving the socket not
  // writable. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  while (::send(socket, chunk, sizeof chunk, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
  }
}

struct WaitCase {
  const char* name;
  short events;
  bool wakeSet;
  bool dataSent;
  bool peerClosed;
  bool sendBufferFull;
  // The timeout in milliseconds is passed to DeadlineAfter: 0 is a deadline already reached, and
  // -1 is used only where a wake ends the wait.
  int timeoutMs;
  WaitResult expected;
};

}  // namespace

TEST(SocketWaitTest, ResultsForEachState) {
  // Expected results: an already-passed deadline still polls once and finds waiting data, and a
  // closed peer counts as ready for both reading and writing. A set wake descriptor wins over
  // readable data.
  const WaitCase cases[] = {
      {"readable data", POLLIN, false, true, false, false, 10000, WaitResult::kReady},
      {"nothing to read", POLLIN, false, false, false, false, 20, WaitResult::kTimedOut},
      {"deadline passed, data there", POLLIN, false, true, false, false, 0, WaitResult::kReady},
      {"deadline passed, nothing", POLLIN, false, false, false, false, 0, WaitResult::kTimedOut},
      {"peer closed", POLLIN, false, false, true, false, 10000, WaitResult::kReady},
      {"writable", POLLOUT, false, false, false, false, 10000, WaitResult::kReady},
      {"send buffer full", POLLOUT, false, false, false, true, 20, WaitResult::kTimedOut},
      {"woken", POLLIN, true, false, false, false, -1, WaitResult::kWoken},
      {"woken while data waits", POLLIN, true, true, false, false, -1, WaitResult::kWoken},
      {"peer closed while writing", POLLOUT, false, false, true, true, 10000, WaitResult::kReady},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    WakeFd wake;
    if (c.wakeSet) wake.Set();
    if (c.dataSent) {
      ASSERT_EQ(::send(pair.far.Get(), "x", 1, MSG_NOSIGNAL), 1);
    }
    // The near end's buffer is filled after any send from the far end and before the far end
    // closes, so each state is built in a fixed order.
    if (c.sendBufferFull) FillSendBuffer(pair.near.Get());
    // Reset with no argument closes the far end, which the near end sees as end of stream.
    if (c.peerClosed) pair.far.Reset();
    EXPECT_EQ(WaitReady(pair.near.Get(), c.events, wake.Fd(), DeadlineAfter(c.timeoutMs)),
              c.expected);
  }
}

TEST(SocketWaitTest, WithoutWakeDescriptorOnlyTheSocketCounts) {
  SocketPair pair;
  // Passing -1 as the wake descriptor leaves only the socket and the deadline, so this 10 ms wait
  // times out.
  EXPECT_EQ(WaitReady(pair.near.Get(), POLLIN, -1, DeadlineAfter(10)), WaitResult::kTimedOut);
  ASSERT_EQ(::send(pair.far.Get(), "x", 1, MSG_NOSIGNAL), 1);
  // A wait with no deadline is used only once data is already waiting, so it cannot hang.
  EXPECT_EQ(WaitReady(pair.near.Get(), POLLIN, -1, kNoDeadline), WaitResult::kReady);
}

TEST(SocketWaitTest, NoSocketOrAClosedOneFails) {
  WakeFd wake;
  errno = 0;
  // An invalid socket makes WaitReady fail and leaves errno at EBADF.
  EXPECT_EQ(WaitReady(-1, POLLIN, wake.Fd(), kNoDeadline), WaitResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  int closed = -1;
  {
    SocketPair pair;
    // The descriptor number is kept while the pair's destructor closes it, so the wait below is
    // given a closed descriptor.
    closed = pair.near.Get();
  }
  errno = 0;
  EXPECT_EQ(WaitReady(closed, POLLIN, wake.Fd(), kNoDeadline), WaitResult::kFailed);
  EXPECT_EQ(errno, EBADF);
}

TEST(SocketWaitTest, SetFromAnotherThreadWakesAWaitWithoutDeadline) {
  SocketPair pair;
  WakeFd wake;
  // The setter may run before or after the wait begins; since the wake stays set, the result is
  // kWoken either way.
  std::thread setter([&wake] { wake.Set(); });
  EXPECT_EQ(WaitReady(pair.near.Get(), POLLIN, wake.Fd(), kNoDeadline), WaitResult::kWoken);
  setter.join();
}

namespace {

std::atomic<int> gSignals{0};
// Only an atomic counter is touched, as the handler runs in signal context.
void CountSignal(int) { gSignals.fetch_add(1); }

}  // namespace

// Signals that keep coming faster than the time-out must not keep the wait
// going: each restart waits only for what is left of it.
TEST(SocketWaitTest, SignalsShortenTheRestartedWait) {
  struct sigaction action {};
  struct sigaction previous {};
  // The sa_flags left at zero mean no SA_RESTART, so each signal interrupts poll with EINTR and
  // WaitReady must restart it itself.
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  gSignals.store(0);

  SocketPair pair;
  std::atomic<bool> done{false};
  std::atomic<bool> gaveUp{false};
  // The signals go to this waiting thread, not to whatever thread the process would pick.
  const pthread_t waiter = ::pthread_self();
  std::thread signaller([&] {
    // The signaller stops at kWaitLimit and records that it gave up, which shows a wait that never
    // ended.
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!done.load()) {
      if (std::chrono::steady_clock::now() > limit) {
        gaveUp.store(true);
        return;
      }
      ::pthread_kill(waiter, SIGUSR1);
      // A signal every 5 ms arrives many times within the 100 ms deadline.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const WaitResult result = WaitReady(pair.near.Get(), POLLIN, -1, DeadlineAfter(100));
  done.store(true);
  signaller.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(result, WaitResult::kTimedOut);
  EXPECT_FALSE(gaveUp.load()) << "the wait lasted as long as the signals kept coming";
  EXPECT_GT(gSignals.load(), 0);
}

// On a clock that moves by hand a timed wait lasts until the clock reaches
// its deadline, however long that takes: a move short of it leaves the wait
// to the socket, a move onto it ends the wait timed out; a wake-up still
// ends it at once, and a deadline the clock has passed only looks.
TEST(SocketWaitTest, OnAManualClockTheDeadlineComesByMovingTheClock) {
  platform::ManualSteadyClock clock;
  SocketPair pair;
  WakeFd wake;
  WaitResult result = WaitResult::kFailed;
  const auto waitInThread = [&](int timeoutMs) {
    // timeoutMs is captured by value because the outer lambda's parameter is gone once the thread
    // is returned.
    return std::thread([&, timeoutMs] {
      result = WaitReady(pair.near.Get(), POLLIN, wake.Fd(), DeadlineAfter(timeoutMs, clock), clock);
    });
  };

  std::thread readWaiter = waitInThread(100);
  // Waiting until the thread is blocked on the clock makes the Advance below act on a wait already
  // in progress.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  // 99 of 100 ms leaves the deadline unreached, so the data sent next decides the result.
  clock.Advance(std::chrono::milliseconds(99));
  ASSERT_EQ(::send(pair.far.Get(), "x", 1, MSG_NOSIGNAL), 1);
  readWaiter.join();
  EXPECT_EQ(result, WaitResult::kReady) << "99 ms of 100: still waiting when the data came";
  char byte = 0;
  // The byte is drained so the next wait does not find the socket already readable.
  ASSERT_EQ(::recv(pair.near.Get(), &byte, 1, 0), 1);

  std::thread timedWaiter = waitInThread(100);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  clock.Advance(std::chrono::milliseconds(100));
  timedWaiter.join();
  EXPECT_EQ(result, WaitResult::kTimedOut);
  // A timed-out waiter no longer counts as waiting on the clock.
  EXPECT_EQ(clock.Waiting(), 0);

  std::thread wokenWaiter = waitInThread(100);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  wake.Set();
  wokenWaiter.join();
  EXPECT_EQ(result, WaitResult::kWoken);
  // Clear resets the wake descriptor so later waits are not woken by this Set.
  wake.Clear();

  // A deadline equal to the clock's current time is already reached, so the socket is polled once,
  // nothing is there, and the wait never registers on the clock.
  EXPECT_EQ(WaitReady(pair.near.Get(), POLLIN, -1, clock.Now(), clock), WaitResult::kTimedOut);
  EXPECT_EQ(clock.Waiting(), 0);
}
