#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "data/OdbcHandle.h"

// The connections a QueryMaker keeps for its next calls. A call takes the
// one kept last, so those beyond what calls use side by side stay idle: a
// connection idle for `idleLimit` is closed, and after a burst (many calls
// at once, or connects that each waited on a silent server) the sessions
// come back to what the load uses. At most `capacity` are kept. Connections
// are closed outside the lock. Used from any thread.
class IdleConnections {
 public:
  using Clock = std::chrono::steady_clock;
  IdleConnections(std::size_t capacity, Clock::duration idleLimit)
      : capacity_(capacity), idleLimit_(idleLimit) {}

  // The connection kept last, else none.
  OdbcConnection Take(Clock::time_point now);
  // Keeps `connection` (dropped when there is no room).
  void Keep(OdbcConnection connection, Clock::time_point now);
  void Clear();
  std::size_t Size() const;

 private:
  struct Idle {
    OdbcConnection connection;
    Clock::time_point since;
  };
  // Moves the connections idle past the limit at `now` into `closing`;
  // the caller holds lock_.
  void TakeExpired(Clock::time_point now, std::vector<Idle> &closing);

  const std::size_t capacity_;
  const Clock::duration idleLimit_;
  mutable std::mutex lock_;  // guards idle_
  std::vector<Idle> idle_;   // the one kept last at the back
};
