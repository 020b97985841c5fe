/*
 * Connects TCP sockets without blocking past a deadline. ConnectSocket switches the socket to
 * non-blocking if needed, then starts the connect with StartConnect. If the connect is under way,
 * FinishConnect waits for writability through WaitReady and reads the real outcome from SO_ERROR.
 * Afterwards the original flags are restored without disturbing errno. Connect creates the socket
 * itself, and closes it again only on kFailed.
 */
#include "platform/ClientSocket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {
namespace {

// Starts the connect, or looks at one under way, on a non-blocking socket.
// kConnected, kTimedOut while it is under way, or kFailed (errno set).
ConnectResult StartConnect(int socket, in_addr_t address, std::uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = address;
  for (;;) {
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) {
      return ConnectResult::kConnected;
    }
    if (errno == EINTR) continue;
    // On a second call for a connect already under way, EISCONN means it completed meanwhile, and
    // EALREADY means it is still pending.
    if (errno == EISCONN) return ConnectResult::kConnected;
    // Here kTimedOut only means "under way"; ConnectSocket then waits through FinishConnect.
    if (errno == EINPROGRESS || errno == EALREADY) return ConnectResult::kTimedOut;
    return ConnectResult::kFailed;
  }
}

// Waits for a connect under way and takes its outcome from SO_ERROR.
ConnectResult FinishConnect(int socket, int wakeFd, Deadline deadline, SteadyClock& clock) {
  switch (WaitReady(socket, POLLOUT, wakeFd, deadline, clock)) {
    case WaitResult::kReady: break;
    case WaitResult::kWoken: return ConnectResult::kWoken;
    case WaitResult::kTimedOut: return ConnectResult::kTimedOut;
    case WaitResult::kFailed: return ConnectResult::kFailed;
  }
  int error = 0;
  socklen_t size = sizeof error;
  // Reading SO_ERROR is how a non-blocking connect reports its result once the socket is writable.
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    return ConnectResult::kFailed;
  }
  if (error == 0) return ConnectResult::kConnected;
  // The connect's own error is put into errno, so the caller sees, for example, ECONNREFUSED.
  errno = error;
  return ConnectResult::kFailed;
}

}  // namespace

ConnectResult ConnectSocket(int socket, in_addr_t address, std::uint16_t port, int wakeFd,
                            Deadline deadline, SteadyClock& clock) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) return ConnectResult::kFailed;
  const bool blocking = (flags & O_NONBLOCK) == 0;
  // The flags are changed and later restored only if the socket was blocking; a non-blocking
  // socket is left untouched.
  if (blocking && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return ConnectResult::kFailed;
  ConnectResult result = StartConnect(socket, address, port);
  if (result == ConnectResult::kTimedOut) result = FinishConnect(socket, wakeFd, deadline, clock);
  if (blocking) {
    // The restoring fcntl could overwrite errno, so the connect's errno is saved around it.
    const int error = errno;
    ::fcntl(socket, F_SETFL, flags);
    errno = error;
  }
  return result;
}

ConnectResult Connect(in_addr_t address, std::uint16_t port, int wakeFd, Deadline deadline,
                      UniqueFd& socket, SteadyClock& clock) {
  // The socket is created non-blocking, so ConnectSocket finds it non-blocking and leaves its
  // flags alone.
  socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) return ConnectResult::kNoSocket;
  const ConnectResult result = ConnectSocket(socket.Get(), address, port, wakeFd, deadline, clock);
  if (result == ConnectResult::kFailed) {
    const int error = errno;
    // Closing may change errno, so the failure's errno is kept around Reset.
    socket.Reset();
    errno = error;
  }
  return result;
}

}  // namespace platform
