/*
 * Idle connections are kept as a stack with their idle-since times; Take and Keep each prune
 * expired ones first.
 */
#include "data/IdleConnections.h"

#include <algorithm>
#include <iterator>
#include <utility>

void IdleConnections::TakeExpired(Clock::time_point now, std::vector<Idle> &closing) {
  const auto expired = [&](const Idle &idle) { return now - idle.since >= idleLimit_; };
  // The stable partition keeps the unexpired ones in order, so the back is still the one kept
  // last.
  const auto kept = std::stable_partition(idle_.begin(), idle_.end(),
                                          [&](const Idle &idle) { return !expired(idle); });
  std::move(kept, idle_.end(), std::back_inserter(closing));
  idle_.erase(kept, idle_.end());
}

OdbcConnection IdleConnections::Take(Clock::time_point now) {
  // Declared before the lock so expired connections are destroyed after lock_ is released.
  std::vector<Idle> closing;
  std::lock_guard lock(lock_);
  TakeExpired(now, closing);
  if (idle_.empty()) return {};
  OdbcConnection connection = std::move(idle_.back().connection);
  idle_.pop_back();
  return connection;
}

void IdleConnections::Keep(OdbcConnection connection, Clock::time_point now) {
  std::vector<Idle> closing;
  std::lock_guard lock(lock_);
  TakeExpired(now, closing);
  // When capacity_ is reached the connection is not kept and closes with its parameter.
  if (idle_.size() < capacity_) idle_.push_back({std::move(connection), now});
}

void IdleConnections::Clear() {
  std::vector<Idle> closing;
  std::lock_guard lock(lock_);
  // The swap hands every connection to closing, so they close after unlocking.
  closing.swap(idle_);
}

std::size_t IdleConnections::Size() const {
  std::lock_guard lock(lock_);
  return idle_.size();
}
