#include "platform/WakeFd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeFd::~WakeFd() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeFd::Set() {
  const std::uint64_t one = 1;
  // A full counter (never reached) still leaves the descriptor readable.
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void WakeFd::Clear() {
  // One read takes the whole counter (not a semaphore eventfd).
  std::uint64_t value = 0;
  if (fd_ >= 0) (void)!::read(fd_, &value, sizeof value);
}

bool WakeFd::IsSet() const { return WaitFor(0); }

bool WakeFd::WaitFor(int timeoutMs) const {
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&entry, fd_ >= 0 ? 1 : 0, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

}  // namespace platform
