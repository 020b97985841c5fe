#pragma once
#include <cstddef>
#include <cstdint>

// The proxy's socket steps. Every wait polls the socket and, when it is not
// -1, a cancel descriptor; a readable cancel descriptor ends the wait as a
// failure. Reads and sends never block in the call itself.

enum class SocketWait { kReady, kTimeout, kFailed };

// Waits up to timeoutMs (-1: no limit) for `events` (POLLIN/POLLOUT) on
// the socket.
SocketWait WaitSocket(int socket, short events, int timeoutMs, int cancelFd);

// Reads exactly `length` bytes, each read after a wait of up to waitMs
// (-1: no limit). kReadOk, kReadClosed (the peer closed first), kReadTimeout
// or kReadFailed.
enum class ReadResult { kOk, kClosed, kTimeout, kFailed };
ReadResult ReadExactly(int socket, std::uint8_t* out, std::size_t length, int waitMs, int cancelFd);

// Sends all `length` bytes, each send after a wait of up to waitMs for
// writability. True when all went out.
bool SendAll(int socket, const std::uint8_t* data, std::size_t length, int waitMs, int cancelFd);

// Connects `socket` to address:port (network byte order address, host
// order port) within timeoutMs, restoring the socket's blocking mode
// afterwards. True when connected.
bool ConnectWithin(int socket, std::uint32_t address, std::uint16_t port, int timeoutMs,
                   int cancelFd);
