#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/SteadyClock.h"

// The proxy's reads and sends. Every wait is a platform::WaitReady on the
// socket and, when it is not -1, a cancel descriptor; a readable cancel
// descriptor ends the wait as a failure. Its time limit runs on `clock`.
// Reads and sends never block in the call itself.

// Reads exactly `length` bytes, each read after a wait of up to waitMs
// (-1: no limit). kReadOk, kReadClosed (the peer closed first), kReadTimeout
// or kReadFailed.
enum class ReadResult { kOk, kClosed, kTimeout, kFailed };
ReadResult ReadExactly(int socket, std::uint8_t* out, std::size_t length, int waitMs, int cancelFd,
                       platform::SteadyClock& clock);

// Sends all `length` bytes, each send after a wait of up to waitMs for
// writability. True when all went out.
bool SendAll(int socket, const std::uint8_t* data, std::size_t length, int waitMs, int cancelFd,
             platform::SteadyClock& clock);
