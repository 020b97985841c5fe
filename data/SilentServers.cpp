/*
 * Keeps a map of servers found silent, guarded by one mutex, so that each method may be called
 * from any thread. NoteSilent prunes lapsed entries and records a find, and Order and TryNow
 * consult the map to set the connect order and throttle retries.
 */
#include "data/SilentServers.h"

#include <algorithm>

void SilentServers::NoteSilent(const std::string& name, Clock::time_point now) {
  std::lock_guard lock(lock_);
  std::erase_if(silent_, [&](const auto& entry) { return !SilentAt(entry.second, now); });
  // A new entry's triedAt starts at the clock's epoch, so max gives now. For a server found at t,
  // TryNow says false until t+10s.
  Silent& silent = silent_[name];
  silent.foundAt = now;
  silent.triedAt = std::max(silent.triedAt, now);
}

void SilentServers::NoteAnswered(const std::string& name) {
  std::lock_guard lock(lock_);
  silent_.erase(name);
}

std::vector<std::size_t> SilentServers::Order(const std::vector<std::string>& names,
                                              Clock::time_point now) const {
  std::vector<std::size_t> first, after;
  std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto found = silent_.find(names[i]);
    (found != silent_.end() && SilentAt(found->second, now) ? after : first).push_back(i);
  }
  first.insert(first.end(), after.begin(), after.end());
  return first;
}

bool SilentServers::TryNow(const std::string& name, Clock::time_point now) {
  std::lock_guard lock(lock_);
  const auto found = silent_.find(name);
  if (found == silent_.end() || !SilentAt(found->second, now)) return true;
  if (now - found->second.triedAt < kRetryAfter) return false;
  found->second.triedAt = now;
  return true;
}
