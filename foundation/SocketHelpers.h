#pragma once
#include <netinet/in.h>

#include "foundation/IPConnectionInfo.h"
#include "platform/SteadyClock.h"

// Waits, closes and address look-ups on POSIX socket descriptors. Waits are
// platform::WaitReady (poll, which has no limit on descriptor numbers) and
// their time limits run on the `clock` they are given, which must outlive
// the call; a negative socket is never waited on.

// Limits of a graceful close: how long the peer has to close its side, and
// how much it may still send meanwhile.
constexpr int kGracefulCloseTimeoutMs = 2000;
constexpr int kGracefulCloseMaxBytes = 65536;

// Closes `socket` when it is not -1 and sets it to -1.
void CloseSocketHandle(int& socket);

// Shuts down the sending side, then reads and drops what the peer still
// sends until it closes its side, and closes the socket. Returns true when
// the peer closed in time; false at once for -1, and false (after closing)
// when shutdown or a read fails, the peer sends more than maxBytes, or it
// does not close within timeoutMs. The socket is -1 afterwards either way.
bool GracefulCloseSocket(int& socket, int timeoutMs = kGracefulCloseTimeoutMs,
                         int maxBytes = kGracefulCloseMaxBytes,
                         platform::SteadyClock& clock = platform::RealSteadyClock());
// The same for the socket field of a connection record.
bool GracefulCloseSocket(IPConnectionInfo& info, int timeoutMs = kGracefulCloseTimeoutMs,
                         int maxBytes = kGracefulCloseMaxBytes,
                         platform::SteadyClock& clock = platform::RealSteadyClock());

// True when the socket becomes writable (or has an error to report) within
// `seconds`; false on time-out or a failed wait.
bool WaitSocketWritable(int socket, int seconds,
                        platform::SteadyClock& clock = platform::RealSteadyClock());

// True when the socket becomes readable (data, a pending connection, the
// peer's close or an error to report) within `seconds`, or with no time
// limit for -1; false on time-out or a failed wait.
bool WaitSocketReadable(int socket, int seconds,
                        platform::SteadyClock& clock = platform::RealSteadyClock());

// As WaitSocketReadable; `error` is set to 0.
bool WaitSocketReadableEx(int socket, int seconds, int& error,
                          platform::SteadyClock& clock = platform::RealSteadyClock());

// Fills the peer address and port, the local address text and the socket of
// a TCP connection. Returns false for socket -1, a null record or a failed
// getpeername (the record is then left as it was); true otherwise. The
// connection kind is the caller's to set.
bool GetIPConnectionInfo(int socket, IPConnectionInfo* info);

// Fills the peer address text and port (host order) from `peer`. Returns
// false for a null record.
bool FillPeerAddress(const sockaddr_in& peer, IPConnectionInfo* info);
