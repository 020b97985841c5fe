#pragma once
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>

#include "platform/UniqueFd.h"

namespace testsupport {

// The backlog a TCP socket listening on 127.0.0.1:`port` was given, as the
// kernel keeps it (its queue limit, what `ss -l` shows as Send-Q), asked of
// the kernel's socket diagnostics; -1 when no such socket is found.
inline int ListenBacklog(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.Get() < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << 10;  // TCP_LISTEN
  if (::send(fd.Get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return -1;
  alignas(nlmsghdr) char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) return -1;
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) return -1;
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (ntohs(msg->id.idiag_sport) == port && msg->id.idiag_src[0] == htonl(INADDR_LOOPBACK)) {
        return static_cast<int>(msg->idiag_wqueue);
      }
    }
  }
}

// The largest backlog a listen may ask for: SOMAXCONN, cut to the
// kernel's net.core.somaxconn.
inline int LargestBacklog() {
  int limit = SOMAXCONN;
  std::ifstream("/proc/sys/net/core/somaxconn") >> limit;
  return limit < SOMAXCONN ? limit : SOMAXCONN;
}

}  // namespace testsupport
