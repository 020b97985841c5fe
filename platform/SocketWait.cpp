#include "platform/SocketWait.h"

#include <cerrno>
#include <limits>

namespace platform {
namespace {

// The poll time-out until `deadline`: whole milliseconds rounded up, so the
// poll never ends before it; 0 once it passed, -1 for no deadline.
int PollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= Deadline::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms < std::numeric_limits<int>::max() ? static_cast<int>(ms)
                                              : std::numeric_limits<int>::max();
}

}  // namespace

Deadline DeadlineAfter(int ms) {
  if (ms < 0) return kNoDeadline;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

WaitResult WaitReady(int fd, short events, int wakeFd, Deadline deadline) {
  if (fd < 0) {
    errno = EBADF;
    return WaitResult::kFailed;
  }
  pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  const nfds_t count = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    const int n = ::poll(fds, count, PollTimeout(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kFailed;
    if (n == 0) return WaitResult::kTimedOut;
    if (count == 2 && fds[1].revents != 0) return WaitResult::kWoken;
    if ((fds[0].revents & POLLNVAL) != 0) {
      errno = EBADF;
      return WaitResult::kFailed;
    }
    return WaitResult::kReady;
  }
}

}  // namespace platform
