#pragma once
#include <netinet/in.h>

#include <string>

#include "platform/WakeFd.h"

namespace platform {

// The IPv4 address, in network order, that listening on `text` binds: text
// that begins with "localhost" or "loopback" binds 127.0.0.1 (the forms the
// address checks of the settings accept); "" and "0.0.0.0" bind every local
// address; any other text must be a dotted IPv4 address. Returns false and
// leaves *address as it was for text that is none of these: such text is
// refused, never widened to every address.
bool ListenAddress(const std::string& text, in_addr_t* address);

// How Open went.
enum class ListenResult {
  kOk,
  kBadAddress,  // ListenAddress refused the text; no socket was made
  kNoSocket,    // no socket could be made (errno set)
  kBindFailed,  // bind failed (errno set: EADDRINUSE for a port in use)
};

// Results of Accept other than a client descriptor.
inline constexpr int kAcceptWoken = -1;       // the wake-up descriptor is set
inline constexpr int kAcceptWaitFailed = -2;  // the poll failed (errno set)
inline constexpr int kAcceptFailed = -3;      // the accept failed (errno set)

// A socket bound to one local IPv4 address and port to receive on: a TCP
// listening socket (SOCK_STREAM, once Listen succeeded) or a UDP socket
// (SOCK_DGRAM). The descriptor is owned and closed by Close or the
// destructor.
//
// SO_REUSEADDR is set before the bind, so a restart binds the port while
// connections of an earlier listener linger (TIME_WAIT, or still open)
// when that listener had it too. On Linux a second TCP listener on the port
// is still refused; two UDP sockets that both set it may share the port.
//
// Threads: while the socket is open, one thread may Accept or TryAccept and
// poll Fd(); Open, Listen and Close must not overlap any other call.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;

  // Makes a close-on-exec socket of `type` (SOCK_STREAM or SOCK_DGRAM; a
  // stream socket is non-blocking, so an accept after a poll never waits),
  // sets SO_REUSEADDR and binds it to ListenAddress(address) and `port` (0:
  // an ephemeral port). A socket open before is closed first. On failure
  // the socket stays closed.
  ListenResult Open(int type, const std::string& address, int port);

  // Starts listening on an open stream socket with room for `backlog`
  // waiting clients. Returns false (errno set, e.g. EADDRINUSE when another
  // socket listens on the port) and closes the socket when listen fails.
  bool Listen(int backlog);

  // Waits until a client connects or `wake` is set, and accepts the client.
  // Returns its descriptor (close-on-exec, plus `flags`: 0 or
  // SOCK_NONBLOCK), which the caller owns; kAcceptWoken when `wake` is set
  // (also when a client waits as well); kAcceptWaitFailed or kAcceptFailed
  // otherwise. Signals and a client that left before the accept are waited
  // out. Requires a listening socket.
  int Accept(const WakeFd& wake, int flags);

  // Accepts a waiting client without waiting, for a caller that polls Fd()
  // in a poll set of its own. Returns the descriptor as Accept does, or -1
  // with errno set (EAGAIN when no client waits).
  int TryAccept(int flags);

  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // The descriptor, for poll and socket options; -1 while closed.
  int Fd() const { return fd_; }
  // The bound port (the one chosen for port 0); 0 while closed.
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace platform
