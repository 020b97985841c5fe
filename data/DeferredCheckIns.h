#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "data/CheckInBatch.h"
#include "platform/StoppableThread.h"

// Check-ins that are written after their caller went on: the communicator's
// reply does not wait for its last-heard update. One thread writes what
// waits, up to maxBatch check-ins a call, so the check-ins of many
// communicators go to the database together. A subscriber's check-in that
// arrives while an earlier one of it still waits takes that one's place:
// only the latest is written. A check-in that ends a comm fail (restore
// code 1) runs its `restored` on the writing thread, as soon as its call
// returns. A failed call drops its check-ins, as a failed check-in made at
// once would be. The end writes every check-in still waiting. When no
// thread could be made, each check-in is written at once by its caller.
//
// Lock: lock_ guards order_ and waiting_; `write` and `restored` are
// called without it.
class DeferredCheckIns {
 public:
  using Restored = std::function<void()>;

  DeferredCheckIns(CheckInBatch::Writer write, std::size_t maxBatch);
  // Stops the thread once it has written what waits, and joins it.
  ~DeferredCheckIns();
  DeferredCheckIns(const DeferredCheckIns&) = delete;
  DeferredCheckIns& operator=(const DeferredCheckIns&) = delete;

  // Queues `checkIn` (its restoreCode is ignored) and returns at once.
  void Post(CheckInBatch::CheckIn checkIn, Restored restored);

 private:
  struct Entry {
    CheckInBatch::CheckIn checkIn;
    Restored restored;
  };
  void Run(std::stop_token stop);
  // Writes `rows` (one call) and, when it succeeded, runs the `restored` of
  // each row that ends a comm fail.
  void Write(std::vector<CheckInBatch::CheckIn>& rows, const std::vector<Restored>& restored);

  const CheckInBatch::Writer write_;
  const std::size_t maxBatch_;
  std::mutex lock_;
  std::condition_variable_any wake_;  // something waits (the thread's stop wakes it too)
  std::deque<DbId> order_;            // subscriber ids, oldest first
  std::unordered_map<DbId, Entry> waiting_;
  platform::StoppableThread thread_;
  const bool started_;  // last: the thread starts once the rest is made
};
