/*
 * Keeps the failure count and wait deadline of each operator in one map guarded by one mutex.
 * Failed sets the deadline, Remaining reads it and Passed drops the entry. Process hands out the
 * single shared table.
 */
#include "data/LoginThrottle.h"

#include <algorithm>

namespace {
// Caps the shift so that `1LL <<` stays small for any count, since 2^9 = 512 is already past the
// 300 s cap.
constexpr int kDoublings = 9;  // 2^9 s is past the longest wait

std::int64_t Key(DbId operatorId) { return static_cast<std::int64_t>(operatorId.value()); }
}  // namespace

std::chrono::seconds LoginThrottle::Remaining(DbId operatorId, TimePoint now) const {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = entries_.find(Key(operatorId));
  // An expired entry keeps its count, so the next failure waits longer still.
  if (it == entries_.end() || it->second.until <= now) return std::chrono::seconds(0);
  return std::chrono::ceil<std::chrono::seconds>(it->second.until - now);
}

int LoginThrottle::Failed(DbId operatorId, TimePoint now, std::chrono::seconds& wait) {
  std::lock_guard<std::mutex> lock(lock_);
  Entry& entry = entries_[Key(operatorId)];
  ++entry.failures;
  // Example: failure 1 waits 1 s, failure 4 waits 8 s, and failure 10 or any later one waits
  // min(512, 300) = 300 s.
  wait = std::min(std::chrono::seconds(1LL << std::min(entry.failures - 1, kDoublings)),
                  kLongestWait);
  entry.until = now + wait;
  return entry.failures;
}

void LoginThrottle::Passed(DbId operatorId) {
  std::lock_guard<std::mutex> lock(lock_);
  entries_.erase(Key(operatorId));
}

LoginThrottle& LoginThrottle::Process() {
  static LoginThrottle throttle;
  return throttle;
}
