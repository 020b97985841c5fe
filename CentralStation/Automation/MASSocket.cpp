/*
 * Provides the automation server's socket helpers: a readability check that never sleeps, a send
 * loop that alternates non-blocking sends with bounded waits for writability, and descriptor
 * closing. ReadableWithin and SendInAttempts measure time by the clock they are given, and
 * SendInAttempts' waits also watch a wake-up descriptor. HeldConnection owns one descriptor and
 * its closed callback. Take, Close and CloseAtOnce all end in Closed, which runs the callback and
 * then clears it, so the callback runs at most once per Take.
 */
#include "CentralStation/Automation/MASSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>

#include "platform/SocketWait.h"

bool ReadableWithin(int socket, std::chrono::microseconds spin,
                    const platform::SteadyClock& clock) {
  // The deadline is checked only after a first poll, so a zero spin still looks once.
  const auto deadline = clock.Now() + spin;
  do {
    pollfd look{socket, POLLIN, 0};
    const int r = ::poll(&look, 1, 0);
    // A zero timeout means poll never sleeps. POLLNVAL means the descriptor is not open, so it
    // counts as not readable rather than ready.
    if (r > 0) return (look.revents & POLLNVAL) == 0;
    // An interrupted poll is retried until the deadline; any other poll error ends the look at
    // once.
    if (r < 0 && errno != EINTR) return false;
  } while (clock.Now() < deadline);
  return false;
}

SendResult SendInAttempts(int socket, const std::uint8_t* data, int length, int waitMs,
                          int wakeFd, int& error, const SendTraces& traces,
                          platform::SteadyClock& clock) {
  error = 0;
  int sent = 0;
  bool lastAttempt = false;
  while (sent < length) {
    const ssize_t n = ::send(socket, data + sent, static_cast<std::size_t>(length - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    const int err = n < 0 ? errno : 0;
    if (n > 0) {
      sent += static_cast<int>(n);
      // Breaking here skips the partial trace, so that trace only reports sends that left bytes
      // behind.
      if (sent == length) break;
      if (traces.partial) traces.partial(sent, length);
    } else if (err == EINTR) {
      // EINTR retries the send at once, without waiting and without using up the last attempt.
      continue;
    } else if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINPROGRESS) {
      error = err;
      return SendResult::kFailed;
    } else if (traces.retrying) {
      // A send that returned 0 bytes reaches this branch with no errno and is traced as EAGAIN.
      traces.retrying(n < 0 ? err : EAGAIN);
    }
    // The previous wait timed out. If this send still left bytes, give up: for example, with 100
    // bytes, a first send of 60 then a timeout then a send of 30 returns kNotWritable.
    if (lastAttempt) return SendResult::kNotWritable;
    // The socket takes no more for now: wait until it does.
    const platform::WaitResult wait =
        platform::WaitReady(socket, POLLOUT, wakeFd, platform::DeadlineAfter(waitMs, clock), clock);
    if (wait == platform::WaitResult::kWoken || wait == platform::WaitResult::kFailed) {
      return SendResult::kNotWritable;
    }
    // A wait that found the socket ready clears the flag, so only a timeout directly before a send
    // makes that send the last.
    lastAttempt = wait == platform::WaitResult::kTimedOut;
  }
  return SendResult::kDone;
}

void ShutdownAndClose(int& socket) {
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  // -1 marks the descriptor as closed, so a second call does nothing.
  socket = -1;
}

void HeldConnection::Take(int socket, std::function<void()> closed) {
  // Closing first runs the old callback before the new one is stored.
  Close();
  socket_ = socket;
  closed_ = std::move(closed);
}

void HeldConnection::Close() {
  if (socket_ < 0) return;
  ShutdownAndClose(socket_);
  Closed();
}

void HeldConnection::CloseAtOnce() {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  Closed();
}

void HeldConnection::Closed() {
  if (closed_) closed_();
  // Cleared after the call so one Take never triggers the callback twice.
  closed_ = nullptr;
}
