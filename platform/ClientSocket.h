#pragma once
#include <netinet/in.h>

#include <cstdint>

#include "platform/SocketWait.h"
#include "platform/UniqueFd.h"

namespace platform {

// How a connect went.
enum class ConnectResult {
  kConnected,
  kNoSocket,  // Connect could make no socket (errno set)
  kFailed,    // refused, unreachable or another failure (errno holds why,
              // e.g. ECONNREFUSED)
  kTimedOut,  // still under way at the deadline
  kWoken,     // the wake-up descriptor ended the wait
};

// Connects `socket`, a TCP socket of the caller's, to `address` (network
// order) and `port` (host order): a non-blocking connect, a wait for it
// until `deadline` by `clock` that `wakeFd` (-1: none) ends, and the socket's own
// error (SO_ERROR) as the outcome, since a refused connect also makes the
// socket writable. The socket's blocking mode is as before on return. A
// call on a socket whose connect is still under way (after kTimedOut or
// kWoken) goes on waiting for that connect.
ConnectResult ConnectSocket(int socket, in_addr_t address, std::uint16_t port, int wakeFd,
                            Deadline deadline, SteadyClock& clock = RealSteadyClock());

// Makes a non-blocking, close-on-exec TCP socket into `socket` and connects
// it as ConnectSocket does. After kNoSocket and kFailed `socket` holds
// nothing; after kTimedOut and kWoken it holds the socket with its connect
// still under way, for ConnectSocket to go on with (or to drop).
ConnectResult Connect(in_addr_t address, std::uint16_t port, int wakeFd, Deadline deadline,
                      UniqueFd& socket, SteadyClock& clock = RealSteadyClock());

}  // namespace platform
