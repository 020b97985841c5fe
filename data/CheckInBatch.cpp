/*
 * Batches concurrent check-ins. Each Record call queues a Waiter that lives on its own stack.
 * Whichever waiting thread finds a free writer slot takes up to maxBatch of the oldest waiters and
 * writes them with the lock released. It then hands each waiter its result and wakes the next
 * oldest.
 */
#include "data/CheckInBatch.h"

#include <utility>

CheckInBatch::CheckInBatch(Writer write, std::size_t maxBatch, int maxWriters)
    : write_(std::move(write)),
      maxBatch_(maxBatch < 1 ? 1 : maxBatch),
      maxWriters_(maxWriters < 1 ? 1 : maxWriters) {}

bool CheckInBatch::Record(CheckIn checkIn, std::int16_t& restoreCode) {
  Waiter me;
  me.checkIn = std::move(checkIn);
  std::unique_lock lock(lock_);
  waiting_.push_back(&me);
  while (!me.done) {
    if (!me.taken && writers_ < maxWriters_) {
      // This thread may write a batch that leaves out its own check-in, when more than maxBatch
      // wait ahead of it; the loop then tries again.
      WriteBatch(lock);
    } else {
      me.wake.wait(lock);
    }
  }
  restoreCode = me.checkIn.restoreCode;
  return me.ok;
}

void CheckInBatch::WriteBatch(std::unique_lock<std::mutex>& lock) {
  std::vector<Waiter*> batch;
  while (!waiting_.empty() && batch.size() < maxBatch_) {
    waiting_.front()->taken = true;
    batch.push_back(waiting_.front());
    waiting_.pop_front();
  }
  ++writers_;
  lock.unlock();
  std::vector<CheckIn> rows;
  rows.reserve(batch.size());
  for (const Waiter* w : batch) rows.push_back(w->checkIn);
  const bool ok = write_(rows);
  lock.lock();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Results are matched by index, so the Writer must keep the batch's order and size.
    batch[i]->checkIn.restoreCode = rows[i].restoreCode;
    batch[i]->ok = ok;
    batch[i]->done = true;
    batch[i]->wake.notify_one();
  }
  --writers_;
  // Only the oldest waiting check-in is woken to write the next batch.
  if (!waiting_.empty()) waiting_.front()->wake.notify_one();
}

std::size_t CheckInBatch::Waiting() {
  std::lock_guard lock(lock_);
  return waiting_.size();
}
