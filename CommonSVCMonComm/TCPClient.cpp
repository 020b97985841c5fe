/*
 * Implements the client's socket steps on a socket the caller holds: connect, send every byte,
 * receive exactly n bytes, and close. Each wait computes a fresh deadline from the current
 * time-out. It polls in slices of at most 50 ms when a stop token is given, so a set token ends
 * the wait between slices. Send and receive make non-blocking calls after each readiness wait and
 * retry on EAGAIN or EINTR, so the time-out bounds each wait, not the whole transfer.
 */
#include "CommonSVCMonComm/TCPClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "foundation/SocketHelpers.h"
#include "foundation/TextBounds.h"
#include "platform/ClientSocket.h"
#include "platform/SocketWait.h"

namespace {

using platform::ConnectResult;
using platform::Deadline;

// How often a wait looks at its stop token.
constexpr int kStopCheckMs = 50;

// A null token never counts as stopped.
bool Stopped(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// The end of the next slice of a wait until `deadline`: the deadline itself,
// or at most kStopCheckMs away by `clock` while a stop token is watched.
Deadline SliceEnd(Deadline deadline, const std::atomic<bool>* stop,
                  const platform::SteadyClock& clock) {
  // Example: with the deadline 3 s away and a token given, the slice ends 50 ms from now; with no
  // token, one wait runs to the deadline.
  return stop == nullptr ? deadline
                         : std::min(deadline, platform::DeadlineAfter(kStopCheckMs, clock));
}

}  // namespace

bool TCPClient::WaitReady(int socket, short events, const std::atomic<bool>* stop) const {
  // A negative time-out is clamped to 0, so the deadline is the current time.
  const Deadline deadline = platform::DeadlineAfter(std::max(timeoutMs_.load(), 0), clock_);
  for (;;) {
    if (Stopped(stop)) return false;
    const platform::WaitResult result =
        platform::WaitReady(socket, events, -1, SliceEnd(deadline, stop, clock_), clock_);
    // Ready gives true and any error gives false. A timed-out slice loops until the overall
    // deadline has passed.
    if (result != platform::WaitResult::kTimedOut) return result == platform::WaitResult::kReady;
    if (clock_.Now() >= deadline) return false;
  }
}

// The arguments are ignored.
int TCPClient::StartSession(int, const char*) { return 0; }

void TCPClient::SetHostPort(std::uint16_t port) {
  // A port of 0 keeps the port stored before.
  if (port != 0) port_.store(port);
}

void TCPClient::SetHostIP(const char* address) {
  std::lock_guard lock(hostLock_);
  // A null address stores an empty string, which later fails to parse in Connect2.
  CopyBounded(hostIP_, sizeof hostIP_, address != nullptr ? address : "");
}

bool TCPClient::Connect2(int& socket, const std::atomic<bool>* stop) const {
  // Setting -1 first means every false return leaves the socket at -1.
  socket = -1;
  in_addr address{};
  {
    std::lock_guard lock(hostLock_);
    // The lock is held only while parsing, so SetHostIP on another thread cannot change the
    // address mid-read. inet_pton returns 1 only for a valid dotted IPv4 address.
    if (::inet_pton(AF_INET, hostIP_, &address) != 1) return false;
  }
  const std::uint16_t port = port_.load();
  const Deadline deadline = platform::DeadlineAfter(std::max(timeoutMs_.load(), 0), clock_);
  // The connecting object owns the socket until Release hands it to the caller, and only a
  // connected socket is released.
  platform::UniqueFd connecting;
  ConnectResult result = platform::Connect(address.s_addr, port, -1,
                                           SliceEnd(deadline, stop, clock_), connecting, clock_);
  // The first call creates the socket. Each timed-out slice continues the same connect on that
  // socket until it connects, fails, is stopped or reaches the deadline.
  while (result == ConnectResult::kTimedOut && !Stopped(stop) && clock_.Now() < deadline) {
    result = platform::ConnectSocket(connecting.Get(), address.s_addr, port, -1,
                                     SliceEnd(deadline, stop, clock_), clock_);
  }
  if (result != ConnectResult::kConnected) return false;
  socket = connecting.Release();
  return true;
}

int TCPClient::SendBytes2(int n, const char* bytes, int socket,
                          const std::atomic<bool>* stop) const {
  if (socket < 0 || n < 0) return -1;
  int sent = 0;
  while (sent < n) {
    // Every chunk waits for writability with a full fresh time-out.
    if (!WaitReady(socket, POLLOUT, stop)) return -1;
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR catches a connection that failed asynchronously before any bytes are sent.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return -1;
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t r = ::send(socket, bytes + sent, static_cast<std::size_t>(n - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    // A send that would block, or was interrupted, goes back to waiting without counting bytes.
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) return -1;
    sent += static_cast<int>(r);
  }
  return n;
}

int TCPClient::RecvBytes2(int n, char* bytes, int socket, const std::atomic<bool>* stop) const {
  if (socket < 0 || n < 0) return -1;
  int got = 0;
  while (got < n) {
    if (!WaitReady(socket, POLLIN, stop)) return -1;
    const ssize_t r =
        ::recv(socket, bytes + got, static_cast<std::size_t>(n - got), MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A return of 0 means the peer closed before n bytes arrived, which fails the whole read.
    if (r <= 0) return -1;
    got += static_cast<int>(r);
  }
  return n;
}

void TCPClient::Disconnect2(int& socket) {
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RDWR);
  CloseSocketHandle(socket);
}
