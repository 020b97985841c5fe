/*
 * Runs a pool of worker threads that take requests from one shared ready queue while keeping each
 * MAC's requests strictly one after another. Submit puts the first request of a MAC into ready_
 * and queues later ones in that MAC's deque in macs_; a worker that finishes a request moves the
 * next one of the same MAC into ready_. sleeping_ and waking_ count idle workers and those already
 * notified, so Submit and Work notify only when no one is on the way. Stop sets stopping_, joins
 * every thread without the lock, then passes everything still queued to drop_.
 */
#include "CentralStation/Listeners/RequestWorkers.h"

#include <string>
#include <utility>

std::uint64_t ClientRequest::MacKey() const {
  // A request too short to hold the MAC gets key 0, so all such requests share one serial lane.
  if (length < static_cast<int>(kCommMacOffset + 6)) return 0;
  std::uint64_t key = 0;
  // The six bytes fold big-endian, e.g. 01 02 03 04 05 06 gives 0x010203040506.
  for (std::size_t i = 0; i < 6; ++i) key = (key << 8) | buffer[kCommMacOffset + i];
  return key;
}

RequestWorkers::~RequestWorkers() { Stop(); }

bool RequestWorkers::Start(int count, Handler handle, Handler drop) {
  std::unique_lock lock(lock_);
  // A second Start while running, or while threads are still held, is refused.
  if (running_ || !threads_.empty()) return false;
  handle_ = std::move(handle);
  drop_ = std::move(drop);
  stopping_ = false;
  running_ = true;
  // A count of 0 or less still starts one worker.
  const int workers = count < 1 ? 1 : count;
  sleeping_ = 0;
  waking_ = 0;
  threads_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    auto thread = std::make_unique<platform::StoppableThread>();
    const std::string name = "PCS Worker " + std::to_string(i + 1);
    // Start holds lock_ here, so a worker already started cannot take a request until Start
    // returns.
    if (!thread->Start(name, [this](platform::StoppableThread::Control&) { Work(); })) {
      // The threads already started see stopping_ and return from Work.
      stopping_ = true;
      wake_.notify_all();
      // Joining needs the workers to take the lock.
      lock.unlock();
      for (auto& t : threads_) t->Stop();
      lock.lock();
      threads_.clear();
      running_ = false;
      return false;
    }
    threads_.push_back(std::move(thread));
  }
  return true;
}

void RequestWorkers::Submit(std::unique_ptr<ClientRequest> request) {
  if (!request) return;
  bool ready = false;
  {
    std::lock_guard lock(lock_);
    // When not running or stopping, the request stays in `request` and goes to drop_ below.
    if (running_ && !stopping_) {
      outstanding_.fetch_add(1);
      // first is true when no request of this MAC is ready or being handled, so it may start now;
      // otherwise it waits behind its MAC.
      const auto [mac, first] = macs_.try_emplace(request->MacKey());
      (first ? ready_ : mac->second).push_back(std::move(request));
      // Only a request that went to ready_ needs a worker, and only if none is already on its way.
      ready = first && NeedsWaking(1);
    }
  }
  // Woken once the lock is let go, so that the worker does not wait for it
  // at once.
  if (ready) wake_.notify_one();
  // request is non-null here only when it was not queued.
  if (request && drop_) drop_(*request);
}

bool RequestWorkers::NeedsWaking(std::size_t onTheirWay) {
  // E.g. sleeping_ 2, waking_ 0, onTheirWay 1: true and waking_ becomes 1; the next Submit sees
  // waking_ 1 >= 1 and notifies no one.
  if (static_cast<std::size_t>(waking_) >= onTheirWay || sleeping_ <= waking_) return false;
  ++waking_;
  return true;
}

void RequestWorkers::Work() {
  std::unique_lock lock(lock_);
  for (;;) {
    while (!stopping_ && ready_.empty()) {
      ++sleeping_;
      wake_.wait(lock);
      --sleeping_;
      // Any worker that wakes (also without cause) looks at the ready
      // requests, so it stands for the one on its way.
      if (waking_ > 0) --waking_;
    }
    // stopping_ wins over ready work: requests still in ready_ are not handled but go to drop_ in
    // Stop.
    if (stopping_) return;
    std::unique_ptr<ClientRequest> request = std::move(ready_.front());
    ready_.pop_front();
    const std::uint64_t key = request->MacKey();
    // ready_.size() is taken after the pop: with 3 still ready and 1 worker on its way, one more
    // is woken.
    const bool wakeNext = NeedsWaking(ready_.size());
    lock.unlock();
    if (wakeNext) wake_.notify_one();
    // The MAC's entry in macs_ stays while the handler runs, so later requests of this MAC keep
    // waiting.
    handle_(*request);
    request.reset();
    lock.lock();
    outstanding_.fetch_sub(1);
    const auto mac = macs_.find(key);
    if (mac == macs_.end()) continue;
    // An empty deque ends the MAC's turn, so its next Submit goes straight to ready_.
    if (mac->second.empty()) {
      macs_.erase(mac);
    } else {
      // This worker is awake and looks at the ready requests next.
      ready_.push_back(std::move(mac->second.front()));
      mac->second.pop_front();
    }
  }
}

void RequestWorkers::Stop() {
  // The threads are moved out under the lock and joined without it, since an exiting worker must
  // take lock_.
  std::vector<std::unique_ptr<platform::StoppableThread>> threads;
  {
    std::lock_guard lock(lock_);
    // Makes Stop harmless when never started or already stopped, as from the destructor.
    if (!running_) return;
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  // Each worker finishes the handler it is in before it returns.
  for (auto& t : threads) t->Stop();
  std::deque<std::unique_ptr<ClientRequest>> left;
  {
    std::lock_guard lock(lock_);
    left.swap(ready_);
    for (auto& [key, waiting] : macs_) {
      for (auto& request : waiting) left.push_back(std::move(request));
    }
    macs_.clear();
    // Dropped requests no longer count as outstanding.
    outstanding_.store(0);
    running_ = false;
  }
  // drop_ runs without the lock: ready requests first, then the waiting ones in the map's
  // unordered order.
  for (auto& request : left) drop_(*request);
}

bool RequestWorkers::Running() const {
  std::lock_guard lock(lock_);
  return running_;
}

std::size_t RequestWorkers::Outstanding() const { return outstanding_.load(); }
