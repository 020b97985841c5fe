#pragma once
#include <sys/socket.h>

#include <fstream>
#include <random>

#include "platform/ListeningSocket.h"

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago, for a program that
// reads its listening port from its settings (where 0 is not a port); 0
// when none could be had. It is chosen at random below the kernel's
// ephemeral ports, so that the many outgoing connections of tests running
// side by side cannot take it between this check and the program's bind.
inline int FreeLoopbackPort() {
  int ephemeralLow = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> ephemeralLow;
  constexpr int kLowest = 10000;
  if (ephemeralLow <= kLowest + 1000) ephemeralLow = 32768;
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> port(kLowest, ephemeralLow - 1);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int candidate = port(pick);
    platform::ListeningSocket socket;
    if (socket.Open(SOCK_STREAM, "127.0.0.1", candidate) == platform::ListenResult::kOk) {
      return candidate;
    }
  }
  return 0;
}

}  // namespace testsupport
