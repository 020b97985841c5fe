/*
 * One writer thread drains a map of waiting check-ins keyed by subscriber id, in the order kept by
 * a deque of those ids.
 */
#include "data/DeferredCheckIns.h"

#include <utility>
#include <vector>

DeferredCheckIns::DeferredCheckIns(CheckInBatch::Writer write, std::size_t maxBatch)
    : write_(std::move(write)),
      maxBatch_(maxBatch < 1 ? 1 : maxBatch),
      started_(thread_.Start("CheckIn Writer", [this](platform::StoppableThread::Control& control) {
        Run(control.StopToken());
      })) {}

DeferredCheckIns::~DeferredCheckIns() { thread_.Stop(); }

void DeferredCheckIns::Post(CheckInBatch::CheckIn checkIn, Restored restored) {
  // No writer thread: the caller writes this one check-in itself, as a batch of one.
  if (!started_) {
    std::vector<CheckInBatch::CheckIn> rows;
    rows.push_back(std::move(checkIn));
    Write(rows, {std::move(restored)});
    return;
  }
  {
    std::lock_guard lock(lock_);
    const DbId id = checkIn.id;
    auto [it, added] = waiting_.try_emplace(id);
    // A replacement keeps the first one's place in order_, so each id is queued once.
    it->second = Entry{std::move(checkIn), std::move(restored)};
    if (!added) return;
    order_.push_back(id);
  }
  wake_.notify_one();
}

void DeferredCheckIns::Run(std::stop_token stop) {
  std::unique_lock lock(lock_);
  for (;;) {
    // Once stop is requested the wait returns at once; the loop keeps draining and ends only when
    // order_ is empty.
    wake_.wait(lock, stop, [this] { return !order_.empty(); });
    if (order_.empty()) return;  // stopping, and everything is written
    std::vector<CheckInBatch::CheckIn> rows;
    std::vector<Restored> restored;
    while (!order_.empty() && rows.size() < maxBatch_) {
      auto it = waiting_.find(order_.front());
      order_.pop_front();
      rows.push_back(std::move(it->second.checkIn));
      restored.push_back(std::move(it->second.restored));
      waiting_.erase(it);
    }
    // Unlocked while writing, so Post never waits on the database.
    lock.unlock();
    Write(rows, restored);
    lock.lock();
  }
}

void DeferredCheckIns::Write(std::vector<CheckInBatch::CheckIn>& rows,
                             const std::vector<Restored>& restored) {
  if (!write_(rows)) return;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // restored runs parallel to rows by index; an empty function is skipped.
    if (rows[i].restoreCode == 1 && restored[i]) restored[i]();
  }
}
