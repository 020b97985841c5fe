#include "foundation/SocketHelpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Polls one socket for `events` for at most timeoutMs (-1: no limit),
// restarting after signals with the time that is left. Returns the events
// seen, 0 on time-out, -1 when the wait failed.
int PollOne(int socket, short events, int timeoutMs) {
  if (socket < 0) return -1;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd entry{socket, events, 0};
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - SteadyClock::now());
      wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int n = ::poll(&entry, 1, wait);
    if (n > 0) return (entry.revents & POLLNVAL) != 0 ? -1 : entry.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int SecondsToMs(int seconds) { return seconds < 0 ? -1 : seconds * 1000; }

// Copies the dotted text of an IPv4 address into a 16-byte field.
void AddressText(const in_addr& address, char (&out)[16]) {
  if (::inet_ntop(AF_INET, &address, out, sizeof out) == nullptr) out[0] = '\0';
  out[sizeof out - 1] = '\0';
}

}  // namespace

void CloseSocketHandle(int& socket) {
  if (socket != -1) ::close(socket);
  socket = -1;
}

bool GracefulCloseSocket(int& socket, int timeoutMs, int maxBytes) {
  if (socket == -1) return false;
  bool closedByPeer = false;
  if (::shutdown(socket, SHUT_WR) == 0) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    long drained = 0;
    char chunk[256];
    while (drained <= maxBytes) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) break;
      const int ready = PollOne(socket, POLLIN, static_cast<int>(left.count()));
      if (ready <= 0) break;
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) {
        closedByPeer = true;
        break;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n < 0) break;
      drained += n;
    }
  }
  ::close(socket);
  socket = -1;
  return closedByPeer;
}

bool GracefulCloseSocket(IPConnectionInfo& info, int timeoutMs, int maxBytes) {
  int socket = info.socket;
  const bool result = GracefulCloseSocket(socket, timeoutMs, maxBytes);
  info.socket = socket;
  return result;
}

bool WaitSocketWritable(int socket, int seconds) {
  return PollOne(socket, POLLOUT, SecondsToMs(seconds)) > 0;
}

bool WaitSocketReadable(int socket, int seconds) {
  return PollOne(socket, POLLIN, SecondsToMs(seconds)) > 0;
}

bool WaitSocketReadableEx(int socket, int seconds, int& error) {
  error = 0;
  return WaitSocketReadable(socket, seconds);
}

bool GetIPConnectionInfo(int socket, IPConnectionInfo* info) {
  if (socket == -1 || info == nullptr) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    return false;
  }
  FillPeerAddress(peer, info);
  sockaddr_in local{};
  length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
      local.sin_family == AF_INET) {
    AddressText(local.sin_addr, info->localIP);
  } else {
    info->localIP[0] = '\0';
  }
  info->socket = socket;
  return true;
}

bool FillPeerAddress(const sockaddr_in& peer, IPConnectionInfo* info) {
  if (info == nullptr) return false;
  AddressText(peer.sin_addr, info->peerIP);
  info->peerPort = ntohs(peer.sin_port);
  return true;
}
