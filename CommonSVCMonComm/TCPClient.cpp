#include "CommonSVCMonComm/TCPClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/SocketHelpers.h"
#include "foundation/TextBounds.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kConnectAttempts = 6;
// How often a wait looks at its stop token.
constexpr int kStopCheckMs = 50;

// Polls one socket for `events` for at most timeoutMs; true when ready.
// Gives up (false) once `stop` is set.
bool WaitReady(int socket, short events, int timeoutMs, const std::atomic<bool>* stop) {
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd entry{socket, events, 0};
  for (;;) {
    if (stop != nullptr && stop->load()) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    const int slice = stop != nullptr ? std::min<int>(kStopCheckMs, left.count()) : left.count();
    const int n = ::poll(&entry, 1, slice);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n > 0) return (entry.revents & POLLNVAL) == 0;
  }
}

}  // namespace

int TCPClient::StartSession(int, const char*) { return 0; }

void TCPClient::SetHostPort(std::uint16_t port) {
  if (port != 0) port_.store(port);
}

void TCPClient::SetHostIP(const char* address) {
  std::lock_guard lock(hostLock_);
  CopyBounded(hostIP_, sizeof hostIP_, address != nullptr ? address : "");
}

bool TCPClient::Connect2(int& socket) const {
  socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    socket = -1;
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_.load());
  bool parsed = false;
  {
    std::lock_guard lock(hostLock_);
    parsed = ::inet_pton(AF_INET, hostIP_, &address.sin_addr) == 1;
  }
  if (!parsed) {
    Disconnect2(socket);
    return false;
  }
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return true;
    }
    if (errno == EINPROGRESS || errno == EALREADY || errno == EISCONN) return true;
    if (errno != EINTR && errno != EAGAIN) break;
  }
  Disconnect2(socket);
  return false;
}

int TCPClient::SendBytes2(int n, const char* bytes, int socket,
                          const std::atomic<bool>* stop) const {
  if (socket < 0 || n < 0) return -1;
  int sent = 0;
  while (sent < n) {
    if (!WaitReady(socket, POLLOUT, timeoutMs_, stop)) return -1;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return -1;
    const ssize_t r = ::send(socket, bytes + sent, static_cast<std::size_t>(n - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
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
    if (!WaitReady(socket, POLLIN, timeoutMs_, stop)) return -1;
    const ssize_t r =
        ::recv(socket, bytes + got, static_cast<std::size_t>(n - got), MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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
