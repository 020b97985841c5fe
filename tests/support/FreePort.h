#pragma once
#include <sys/socket.h>

#include "platform/ListeningSocket.h"

namespace testsupport {

// A TCP port on 127.0.0.1 that the kernel handed out as free a moment ago,
// for a program that reads its listening port from its settings (where 0
// is not a port); 0 when none could be had.
inline int FreeLoopbackPort() {
  platform::ListeningSocket socket;
  if (socket.Open(SOCK_STREAM, "127.0.0.1", 0) != platform::ListenResult::kOk) return 0;
  return socket.Port();
}

}  // namespace testsupport
