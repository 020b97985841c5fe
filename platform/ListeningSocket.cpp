/*
 * Binds IPv4 sockets to an address parsed from settings text and accepts clients on them.
 * ListenAddress maps text to an address. Open closes any earlier socket, binds, and records the
 * actual port. Listen turns a stream socket into a listener, or closes it on failure. Accept polls
 * until a client or the wake descriptor is ready and then calls TryAccept. fd_ and port_ go back
 * to -1 and 0 on every close path.
 */
#include "platform/ListeningSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/SocketWait.h"

namespace platform {
namespace {

// rfind with position 0 matches only at the start, so "localhost:1" counts as beginning with
// "localhost".
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Closes `fd` and keeps the errno of the call that failed before.
void CloseKeepingErrno(int& fd) {
  const int error = errno;
  ::close(fd);
  fd = -1;
  errno = error;
}

}  // namespace

bool ListenAddress(const std::string& text, in_addr_t* address) {
  if (StartsWith(text, "localhost") || StartsWith(text, "loopback")) {
    *address = htonl(INADDR_LOOPBACK);
    return true;
  }
  if (text.empty()) {
    *address = htonl(INADDR_ANY);
    return true;
  }
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

ListeningSocket::~ListeningSocket() { Close(); }

ListenResult ListeningSocket::Open(int type, const std::string& address, int port) {
  // Closing first means a failed Open leaves no old socket open under this object.
  Close();
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<std::uint16_t>(port));
  if (!ListenAddress(address, &bound.sin_addr.s_addr)) return ListenResult::kBadAddress;
  // Only stream sockets are made non-blocking; a UDP socket stays blocking.
  const int nonBlocking = type == SOCK_STREAM ? SOCK_NONBLOCK : 0;
  fd_ = ::socket(AF_INET, type | nonBlocking | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return ListenResult::kNoSocket;
  const int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    CloseKeepingErrno(fd_);
    return ListenResult::kBindFailed;
  }
  socklen_t length = sizeof bound;
  // Reading the name back gives the ephemeral port the kernel chose when `port` was 0.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port_ = ntohs(bound.sin_port);
  }
  return ListenResult::kOk;
}

bool ListeningSocket::Listen(int backlog) {
  if (::listen(fd_, backlog) == 0) return true;
  CloseKeepingErrno(fd_);
  port_ = 0;
  return false;
}

int ListeningSocket::Accept(const WakeFd& wake, int flags) {
  for (;;) {
    // With kNoDeadline a timeout is not expected, so it is reported like a failed poll.
    switch (WaitReady(fd_, POLLIN, wake.Fd(), kNoDeadline)) {
      case WaitResult::kReady: break;
      case WaitResult::kWoken: return kAcceptWoken;
      case WaitResult::kTimedOut:
      case WaitResult::kFailed: return kAcceptWaitFailed;
    }
    // Readiness does not guarantee a client: one that left gives EAGAIN, and the loop polls again.
    const int client = TryAccept(flags);
    if (client >= 0) return client;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return kAcceptFailed;
  }
}

int ListeningSocket::TryAccept(int flags) {
  return ::accept4(fd_, nullptr, nullptr, flags | SOCK_CLOEXEC);
}

void ListeningSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  port_ = 0;
}

}  // namespace platform
