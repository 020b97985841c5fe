/*
 * Wraps POSIX socket calls for the engine's connections. It covers closing a handle, a graceful
 * close that half-closes and drains the peer's data until end-of-stream or a deadline, readiness
 * waits timed by an injected steady clock, and filling IPConnectionInfo with the peer's and local
 * IPv4 texts and port. -1 marks a closed handle throughout, and both close functions leave the
 * caller's variable at -1.
 */
#include "foundation/SocketHelpers.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/SocketWait.h"

namespace {

// The deadline `seconds` from now by `clock`; none for -1.
platform::Deadline DeadlineInSeconds(int seconds, const platform::SteadyClock& clock) {
  // Seconds become milliseconds, so 5 gives 5000; any negative value becomes -1, which means no
  // deadline.
  return platform::DeadlineAfter(seconds < 0 ? -1 : seconds * 1000, clock);
}

// Copies the dotted text of an IPv4 address into a 16-byte field.
void AddressText(const in_addr& address, char (&out)[16]) {
  // A failed conversion leaves an empty text, and the last byte is forced to zero either way.
  if (::inet_ntop(AF_INET, &address, out, sizeof out) == nullptr) out[0] = '\0';
  out[sizeof out - 1] = '\0';
}

}  // namespace

void CloseSocketHandle(int& socket) {
  if (socket != -1) ::close(socket);
  socket = -1;
}

bool GracefulCloseSocket(int& socket, int timeoutMs, int maxBytes,
                         platform::SteadyClock& clock) {
  if (socket == -1) return false;
  bool closedByPeer = false;
  // The peer's remaining data is read only after our sending side shuts down cleanly; otherwise
  // the socket is closed at once and false returned.
  if (::shutdown(socket, SHUT_WR) == 0) {
    const platform::Deadline deadline = platform::DeadlineAfter(std::max(timeoutMs, 0), clock);
    long drained = 0;
    char chunk[256];
    // Draining ends when more than maxBytes are discarded, the deadline passes, a read fails, or
    // the peer ends the stream; only the last returns true.
    while (drained <= maxBytes) {
      if (platform::WaitReady(socket, POLLIN, -1, deadline, clock) !=
          platform::WaitResult::kReady) {
        break;
      }
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0) {
        closedByPeer = true;
        break;
      }
      // A read that finds nothing or is interrupted goes back to waiting.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n < 0) break;
      drained += n;
    }
  }
  ::close(socket);
  socket = -1;
  return closedByPeer;
}

bool GracefulCloseSocket(IPConnectionInfo& info, int timeoutMs, int maxBytes,
                         platform::SteadyClock& clock) {
  // Works on a copy so that info.socket receives the -1 the close leaves behind.
  int socket = info.socket;
  const bool result = GracefulCloseSocket(socket, timeoutMs, maxBytes, clock);
  info.socket = socket;
  return result;
}

bool WaitSocketWritable(int socket, int seconds, platform::SteadyClock& clock) {
  return platform::WaitReady(socket, POLLOUT, -1, DeadlineInSeconds(seconds, clock), clock) ==
         platform::WaitResult::kReady;
}

bool WaitSocketReadable(int socket, int seconds, platform::SteadyClock& clock) {
  return platform::WaitReady(socket, POLLIN, -1, DeadlineInSeconds(seconds, clock), clock) ==
         platform::WaitResult::kReady;
}

bool WaitSocketReadableEx(int socket, int seconds, int& error, platform::SteadyClock& clock) {
  // error is always 0 here; no socket error is fetched.
  error = 0;
  return WaitSocketReadable(socket, seconds, clock);
}

bool GetIPConnectionInfo(int socket, IPConnectionInfo* info) {
  if (socket == -1 || info == nullptr) return false;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // Only a connected IPv4 socket is described; otherwise false is returned and info is left
  // unchanged.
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
    // A failed local-address lookup still counts as success, with an empty local text.
    info->localIP[0] = '\0';
  }
  info->socket = socket;
  return true;
}

bool FillPeerAddress(const sockaddr_in& peer, IPConnectionInfo* info) {
  if (info == nullptr) return false;
  AddressText(peer.sin_addr, info->peerIP);
  // The port is converted to host byte order for the caller.
  info->peerPort = ntohs(peer.sin_port);
  return true;
}
