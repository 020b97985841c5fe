#pragma once
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tests/support/FreePort.h"
#include "tests/support/WaitUntil.h"

// An automation client and a communicator connection over loopback, for the
// TCP automation server's tests. Every wait is bounded by
// testsupport::kWaitLimit, so a fault fails the test instead of hanging it.
namespace mastest {

inline int ConnectTo(const char* ip, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}


// The first IPv4 address of an interface of this machine that is up and
// not loopback, "" when there is none.
inline std::string OwnNonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs* e = list; e != nullptr && found.empty(); e = e->ifa_next) {
    if (e->ifa_addr == nullptr || e->ifa_addr->sa_family != AF_INET) continue;
    if ((e->ifa_flags & IFF_UP) == 0 || (e->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr, text,
                sizeof text);
    found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// One end of a TCP connection.
class Peer {
 public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() {
    if (fd_ >= 0) ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Ok() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Up to n bytes, fewer when the other side closed or the wait limit passed.
  std::string Read(std::size_t n) {
    std::string data;
    const auto end = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (data.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t got = ::recv(fd_, buffer, std::min(sizeof buffer, n - data.size()), 0);
      if (got <= 0) {
        closed_ = true;
        break;
      }
      data.append(buffer, static_cast<std::size_t>(got));
    }
    return data;
  }
  // True when the other side closes within the wait limit; the bytes it sent
  // before go to `before`.
  bool AwaitClose(std::string* before = nullptr) {
    std::string data;
    while (!closed_) {
      const std::string part = Read(256);
      if (part.empty() && !closed_) return false;
      data += part;
    }
    if (before != nullptr) *before = data;
    return true;
  }
  // Whether bytes wait to be read now.
  bool HasData() const {
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  void Send(std::uint8_t byte) { ::send(fd_, &byte, 1, MSG_NOSIGNAL); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool closed_ = false;
};

// A connected loopback pair: `far` is the communicator's end, `near` the
// receiver's (non-blocking), as a listener would hand it to a record.
struct CommunicatorLink {
  int near = -1;
  int far = -1;
};

inline CommunicatorLink MakeCommunicatorLink() {
  CommunicatorLink link;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    link.far = ConnectTo("127.0.0.1", ntohs(addr.sin_port));
    link.near = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  }
  ::close(listener);
  return link;
}

}  // namespace mastest
