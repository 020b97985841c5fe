/*
 * Timed waits on a descriptor that work on both the real clock and a manual test clock. WaitReady
 * makes a ClockWatchFd, which on a manual clock registers a WakeFd that each Advance sets. It then
 * polls the target, the wake-up and the watch descriptors together, working out the time-out again
 * after every clock move.
 */
#include "platform/SocketWait.h"

#include <cerrno>
#include <limits>

namespace platform {

ClockWatchFd::ClockWatchFd(SteadyClock& clock, bool watch)
    : clock_(clock), movesByHand_(clock.MovesByHand()) {
  // On the real clock no descriptor is made, so Fd() stays -1 and Clear does nothing.
  if (watch && movesByHand_) {
    moved_.emplace();
    clock_.WatchFd(*moved_);
  }
}

ClockWatchFd::~ClockWatchFd() {
  if (moved_) clock_.UnwatchFd(*moved_);
}

bool ClockWatchFd::Failed() const { return moved_ && !moved_->IsValid(); }

int ClockWatchFd::Fd() const { return moved_ ? moved_->Fd() : -1; }

void ClockWatchFd::Clear() {
  if (moved_) moved_->Clear();
}

int ClockWatchFd::PollTimeout(Deadline deadline, SteadyClock::TimePoint now) const {
  if (deadline == kNoDeadline) return -1;
  if (deadline <= now) return 0;
  // The poll then waits until the watch descriptor shows a move. The next round either finds the
  // deadline reached and returns 0, or waits again.
  if (movesByHand_) return -1;
  // Rounding up keeps the poll from ending early: 1.2 ms left gives 2. Very long waits are capped
  // at the largest int.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms < std::numeric_limits<int>::max() ? static_cast<int>(ms)
                                              : std::numeric_limits<int>::max();
}

Deadline DeadlineAfter(int ms, const SteadyClock& clock) {
  if (ms < 0) return kNoDeadline;
  return clock.Now() + std::chrono::milliseconds(ms);
}

WaitResult WaitReady(int fd, short events, int wakeFd, Deadline deadline, SteadyClock& clock) {
  if (fd < 0) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  // A wait without a limit never reads the clock, so it needs no watch.
  ClockWatchFd watch(clock, deadline != kNoDeadline);
  if (watch.Failed()) return WaitResult::kFailed;
  // Descriptors of -1 (no wake-up, no watch) are left out by poll.
  pollfd fds[3] = {{fd, events, 0}, {wakeFd, POLLIN, 0}, {watch.Fd(), POLLIN, 0}};
  for (;;) {
    // Cleared before Now is read, so a move after that read still ends this poll.
    watch.Clear();
    const int timeout =
        deadline == kNoDeadline ? -1 : watch.PollTimeout(deadline, clock.Now());
    const int n = ::poll(fds, 3, timeout);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kFailed;
    if (n == 0) return WaitResult::kTimedOut;
    // A wake-up wins over readiness when both are seen.
    if (fds[1].revents != 0) return WaitResult::kWoken;
    // A descriptor that is not open is a failure, not readiness.
    if ((fds[0].revents & POLLNVAL) != 0) {
      errno = EBADF;
      return WaitResult::kFailed;
    }
    if (fds[0].revents != 0) return WaitResult::kReady;
    // Only the clock moved: look again with its new time.
  }
}

}  // namespace platform
