#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "data/DbId.h"

// Gathers the check-ins that threads make at the same time, so that many go
// to the database in one call. A thread's Record blocks until the batch
// that carries its check-in was written and hands back its own result. A
// check-in that finds fewer than `maxWriters` batches being written is
// written at once, with whatever else waits; otherwise it waits for the
// next free writer, gathering with the others that wait. Every thread that
// waits may become the writer of the next batch, so nothing runs a thread
// of its own.
//
// Lock: lock_ guards waiting_, writers_ and every Waiter's fields.
class CheckInBatch {
 public:
  struct CheckIn {
    DbId id{0};
    std::string ip;
    std::string version;
    std::int16_t restoreCode = -1;  // written by the writer
  };
  // Writes `batch` (at most maxBatch check-ins, in arrival order) in one
  // call and fills each one's restore code; false when the call failed.
  using Writer = std::function<bool(std::vector<CheckIn>& batch)>;

  CheckInBatch(Writer write, std::size_t maxBatch, int maxWriters);
  CheckInBatch(const CheckInBatch&) = delete;
  CheckInBatch& operator=(const CheckInBatch&) = delete;

  // Writes `checkIn` within a batch; false when the batch's call failed,
  // else true with the check-in's restore code in `restoreCode`.
  bool Record(CheckIn checkIn, std::int16_t& restoreCode);
  // Check-ins waiting for a writer (not in a batch being written).
  std::size_t Waiting();

 private:
  struct Waiter {
    CheckIn checkIn;
    bool taken = false;  // in a batch being written
    bool done = false;
    bool ok = false;
    // Woken when done, or when it is the oldest waiting and a writer is free.
    std::condition_variable wake;
  };
  // Writes the oldest waiting check-ins; requires lock_, which it releases
  // while the writer runs.
  void WriteBatch(std::unique_lock<std::mutex>& lock);

  const Writer write_;
  const std::size_t maxBatch_;
  const int maxWriters_;
  std::mutex lock_;
  std::deque<Waiter*> waiting_;  // not yet taken, oldest first
  int writers_ = 0;
};
