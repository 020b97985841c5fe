#include "CentralStation/Listeners/KeptReplies.h"

#include <utility>

KeptReplies::~KeptReplies() { Stop(); }

bool KeptReplies::Start(Sender send) {
  std::lock_guard lock(lock_);
  if (running_) return false;
  send_ = std::move(send);
  stopping_ = false;
  running_ =
      thread_.Start("PCS KeptReplies", [this](platform::StoppableThread::Control&) { Run(); });
  return running_;
}

bool KeptReplies::Submit(std::unique_ptr<KeptReply>& reply) {
  {
    std::lock_guard lock(lock_);
    if (!reply || !running_ || stopping_) return false;
    outstanding_.fetch_add(1);
    waiting_.push_back(std::move(reply));
  }
  // Woken once the lock is let go, so that the sender does not wait for it
  // at once.
  wake_.notify_one();
  return true;
}

void KeptReplies::Run() {
  std::unique_lock lock(lock_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, and every reply sent
    std::unique_ptr<KeptReply> reply = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // Replies come about in the order their alarms were appended, so the
    // ones behind this one are mostly kept by the same flush.
    const bool kept = reply->kept.Wait();
    send_(*reply, kept);
    reply.reset();
    lock.lock();
    outstanding_.fetch_sub(1);
  }
}

void KeptReplies::Stop() {
  {
    std::lock_guard lock(lock_);
    if (!running_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.Stop();
  std::lock_guard lock(lock_);
  running_ = false;
}

std::size_t KeptReplies::Outstanding() const { return outstanding_.load(); }
