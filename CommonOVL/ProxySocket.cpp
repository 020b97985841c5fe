#include "CommonOVL/ProxySocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

SocketWait WaitSocket(int socket, short events, int timeoutMs, int cancelFd) {
  if (socket < 0) return SocketWait::kFailed;
  pollfd fds[2] = {{socket, events, 0}, {cancelFd, POLLIN, 0}};
  const nfds_t count = cancelFd >= 0 ? 2 : 1;
  for (;;) {
    const int result = poll(fds, count, timeoutMs);
    if (result < 0 && errno == EINTR) continue;
    if (result < 0) return SocketWait::kFailed;
    if (result == 0) return SocketWait::kTimeout;
    if (count == 2 && fds[1].revents != 0) return SocketWait::kFailed;
    return SocketWait::kReady;
  }
}

ReadResult ReadExactly(int socket, std::uint8_t* out, std::size_t length, int waitMs,
                       int cancelFd) {
  std::size_t got = 0;
  while (got < length) {
    const SocketWait wait = WaitSocket(socket, POLLIN, waitMs, cancelFd);
    if (wait == SocketWait::kTimeout) return ReadResult::kTimeout;
    if (wait == SocketWait::kFailed) return ReadResult::kFailed;
    const ssize_t n = recv(socket, out + got, length - got, MSG_DONTWAIT);
    if (n == 0) return ReadResult::kClosed;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return ReadResult::kFailed;
    }
    got += static_cast<std::size_t>(n);
  }
  return ReadResult::kOk;
}

bool SendAll(int socket, const std::uint8_t* data, std::size_t length, int waitMs, int cancelFd) {
  std::size_t sent = 0;
  while (sent < length) {
    if (WaitSocket(socket, POLLOUT, waitMs, cancelFd) != SocketWait::kReady) return false;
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

bool ConnectWithin(int socket, std::uint32_t address, std::uint16_t port, int timeoutMs,
                   int cancelFd) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  bool connected = connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  if (!connected && errno == EINPROGRESS &&
      WaitSocket(socket, POLLOUT, timeoutMs, cancelFd) == SocketWait::kReady) {
    int error = 0;
    socklen_t size = sizeof error;
    connected = getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  fcntl(socket, F_SETFL, flags);
  return connected;
}
