#include "platform/SocketWait.h"

#include <cerrno>
#include <limits>
#include <optional>

#include "platform/WakeFd.h"

namespace platform {
namespace {

// The watch of a clock that moves by hand, for a timed wait on it: a
// descriptor that each move of the clock makes readable. Watches nothing
// (Fd() -1) on the real clock or without a deadline.
class MoveWatch {
 public:
  MoveWatch(SteadyClock& clock, Deadline deadline) : clock_(clock) {
    if (deadline != kNoDeadline && clock_.MovesByHand()) {
      moved_.emplace();
      clock_.WatchFd(*moved_);
    }
  }
  ~MoveWatch() {
    if (moved_) clock_.UnwatchFd(*moved_);
  }
  MoveWatch(const MoveWatch&) = delete;
  MoveWatch& operator=(const MoveWatch&) = delete;

  bool Watching() const { return moved_.has_value(); }
  bool Failed() const { return moved_ && !moved_->IsValid(); }
  int Fd() const { return moved_ ? moved_->Fd() : -1; }
  // Takes the moves seen so far; a move after this leaves Fd() readable.
  void Clear() {
    if (moved_) moved_->Clear();
  }

 private:
  SteadyClock& clock_;
  std::optional<WakeFd> moved_;
};

// The poll time-out until `deadline`: whole milliseconds rounded up, so the
// poll never ends before it; 0 once it passed, -1 for no deadline or while
// a clock that moves by hand has not reached it (only a move ends that wait).
int PollTimeout(Deadline deadline, const SteadyClock& clock, bool movesByHand) {
  if (deadline == kNoDeadline) return -1;
  const auto left = deadline - clock.Now();
  if (left <= Deadline::duration::zero()) return 0;
  if (movesByHand) return -1;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms < std::numeric_limits<int>::max() ? static_cast<int>(ms)
                                              : std::numeric_limits<int>::max();
}

}  // namespace

Deadline DeadlineAfter(int ms, const SteadyClock& clock) {
  if (ms < 0) return kNoDeadline;
  return clock.Now() + std::chrono::milliseconds(ms);
}

WaitResult WaitReady(int fd, short events, int wakeFd, Deadline deadline, SteadyClock& clock) {
  if (fd < 0) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  MoveWatch watch(clock, deadline);
  if (watch.Failed()) return WaitResult::kFailed;
  // Descriptors of -1 (no wake-up, no watch) are left out by poll.
  pollfd fds[3] = {{fd, events, 0}, {wakeFd, POLLIN, 0}, {watch.Fd(), POLLIN, 0}};
  for (;;) {
    watch.Clear();
    const int n = ::poll(fds, 3, PollTimeout(deadline, clock, watch.Watching()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kFailed;
    if (n == 0) return WaitResult::kTimedOut;
    if (fds[1].revents != 0) return WaitResult::kWoken;
    if ((fds[0].revents & POLLNVAL) != 0) {
      errno = EBADF;
      return WaitResult::kFailed;
    }
    if (fds[0].revents != 0) return WaitResult::kReady;
    // Only the clock moved: look again with its new time.
  }
}

}  // namespace platform
