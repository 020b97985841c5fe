#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "data/DbId.h"
#include "platform/Clock.h"

// Failed log-ins of one operator make the next attempt wait, each time
// longer: after n failures in a row, checks of that operator are refused
// until min(2^(n-1), kLongestWait) seconds after the last failure. A passed
// check clears the count. Operators are known by their id (the built-in
// operator is 0), so a name typed in another case or a rename counts for
// the same operator. Safe from any thread.
class LoginThrottle {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr std::chrono::seconds kLongestWait{300};

  // The wait still to run for the operator at `now`, rounded up to whole
  // seconds; zero when it may try.
  std::chrono::seconds Remaining(DbId operatorId, TimePoint now) const;
  // Counts a failure at `now`. Returns the failures in a row and sets `wait`
  // to the wait that starts.
  int Failed(DbId operatorId, TimePoint now, std::chrono::seconds& wait);
  // Clears the operator's failures.
  void Passed(DbId operatorId);

  // The table of this process, shared by every User and the login library.
  static LoginThrottle& Process();

 private:
  struct Entry {
    int failures = 0;
    TimePoint until;
  };
  mutable std::mutex lock_;  // guards entries_
  std::map<std::int64_t, Entry> entries_;
};

// What one throttled attempt gave.
struct LoginAttempt {
  bool passed = false;
  bool waiting = false;            // refused unchecked: the wait had not run out
  int failures = 0;                // failures in a row after this attempt
  std::chrono::seconds wait{0};    // the wait now running
};

// Runs `check` (a callable giving bool) for the operator unless its wait is
// still running, and counts the outcome in `throttle`; a failure's wait
// starts when the check has ended (a check may take a while).
template <class Check>
LoginAttempt AttemptLogin(LoginThrottle& throttle, DbId operatorId,
                          const platform::Clock& clock, Check&& check) {
  LoginAttempt attempt;
  attempt.wait = throttle.Remaining(operatorId, clock.Now());
  if (attempt.wait.count() > 0) {
    attempt.waiting = true;
    return attempt;
  }
  attempt.passed = check();
  if (attempt.passed) {
    throttle.Passed(operatorId);
  } else {
    attempt.failures = throttle.Failed(operatorId, clock.Now(), attempt.wait);
  }
  return attempt;
}
