/*
 * Reads or sends a whole buffer over a socket of either blocking mode by alternating a poll-style
 * wait (`platform::WaitReady`) with a non-blocking `recv` or `send` until every byte is done. Each
 * wait gets a fresh deadline of `waitMs`, so the limit applies to each step, not to the whole
 * transfer. A length of 0 returns success at once, without any wait.
 */
#include "CommonOVL/ProxySocket.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/SocketWait.h"

ReadResult ReadExactly(int socket, std::uint8_t* out, std::size_t length, int waitMs,
                       int cancelFd, platform::SteadyClock& clock) {
  std::size_t got = 0;
  while (got < length) {
    const platform::WaitResult wait = platform::WaitReady(
        socket, POLLIN, cancelFd, platform::DeadlineAfter(waitMs, clock), clock);
    if (wait == platform::WaitResult::kTimedOut) return ReadResult::kTimeout;
    if (wait != platform::WaitResult::kReady) return ReadResult::kFailed;
    const ssize_t n = recv(socket, out + got, length - got, MSG_DONTWAIT);
    if (n == 0) return ReadResult::kClosed;
    if (n < 0) {
      // Readiness can be spurious, so a would-block or interrupted read goes back to waiting
      // instead of failing.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return ReadResult::kFailed;
    }
    got += static_cast<std::size_t>(n);
  }
  return ReadResult::kOk;
}

bool SendAll(int socket, const std::uint8_t* data, std::size_t length, int waitMs, int cancelFd,
             platform::SteadyClock& clock) {
  std::size_t sent = 0;
  while (sent < length) {
    // A timeout, a readable cancel descriptor and an error are all reported the same way: false.
    if (platform::WaitReady(socket, POLLOUT, cancelFd, platform::DeadlineAfter(waitMs, clock),
                            clock) != platform::WaitResult::kReady) {
      return false;
    }
    // MSG_NOSIGNAL makes a peer that closed show up as a send error instead of raising SIGPIPE.
    const ssize_t n = send(socket, data + sent, length - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == EINPROGRESS) {
        continue;
      }
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}
