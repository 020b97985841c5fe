#pragma once
#include <poll.h>

#include <chrono>
#include <optional>

#include "platform/SteadyClock.h"
#include "platform/WakeFd.h"

namespace platform {

// The moment a wait gives up, by the wait's SteadyClock; kNoDeadline waits
// without a limit.
using Deadline = SteadyClock::TimePoint;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The deadline `ms` milliseconds from now by `clock`; kNoDeadline for a
// negative `ms`.
Deadline DeadlineAfter(int ms, const SteadyClock& clock = RealSteadyClock());

// A poll's watch of a clock, for a timed wait on descriptors (which no
// condition variable ends). On a clock that moves by hand it holds a
// descriptor that each move makes readable, to put in the poll set; on the
// real clock it makes none (Fd() -1) and costs nothing. Used by the thread
// that polls; requires `clock` to outlive it.
class ClockWatchFd {
 public:
  // Watches `clock` when `watch` is set and the clock moves by hand.
  explicit ClockWatchFd(SteadyClock& clock, bool watch = true);
  ~ClockWatchFd();
  ClockWatchFd(const ClockWatchFd&) = delete;
  ClockWatchFd& operator=(const ClockWatchFd&) = delete;

  // True when it watches but no descriptor could be made: a timed poll on
  // that clock would never end.
  bool Failed() const;
  int Fd() const;
  // Takes the moves seen so far. Called before the time for the next poll
  // is read, so that a move after that read leaves Fd() readable.
  void Clear();
  // The poll time-out from `now` until `deadline`: whole milliseconds
  // rounded up, so the poll never ends before it; 0 once it passed; -1 for
  // kNoDeadline, or while a clock that moves by hand has not reached it
  // (only a move ends that wait).
  int PollTimeout(Deadline deadline, SteadyClock::TimePoint now) const;

 private:
  SteadyClock& clock_;
  const bool movesByHand_;
  std::optional<WakeFd> moved_;  // set while watching
};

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
