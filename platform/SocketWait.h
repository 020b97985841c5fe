#pragma once
#include <poll.h>

#include <chrono>

#include "platform/SteadyClock.h"

namespace platform {

// The moment a wait gives up, by the wait's SteadyClock; kNoDeadline waits
// without a limit.
using Deadline = SteadyClock::TimePoint;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The deadline `ms` milliseconds from now by `clock`; kNoDeadline for a
// negative `ms`.
Deadline DeadlineAfter(int ms, const SteadyClock& clock = RealSteadyClock());

// How WaitReady went.
enum class WaitResult {
  kReady,     // the descriptor has one of the events, an error or a hang-up
  kWoken,     // the wake-up descriptor is readable (also when both are)
  kTimedOut,  // the deadline passed first
  kFailed,    // the descriptor is -1 or not open, or poll failed (errno set)
};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), `wakeFd` (-1:
// none) is readable, or `clock` reaches `deadline`. A deadline already
// passed still looks once, without waiting. A signal restarts the wait with
// the time that is left, so signals never lengthen it. An error or hang-up
// on `fd` counts as ready: the read or write that follows reports it. On a
// clock that moves by hand the time-out comes only by a move past the
// deadline (the move wakes the wait); kFailed when that watch cannot be
// made. Requires `clock` to outlive the wait.
WaitResult WaitReady(int fd, short events, int wakeFd, Deadline deadline,
                     SteadyClock& clock = RealSteadyClock());

}  // namespace platform
