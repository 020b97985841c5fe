#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "platform/StoppableThread.h"

// A TCP reply that acknowledges an alarm, waiting until the alarm queue's
// journal keeps the alarm: its connection, its bytes and what goes with its
// sending.
struct KeptReply {
  int socket = -1;
  JournalTicket kept;
  int length = 0;
  std::uint8_t reply[kCommBufferSize] = {};
  int extra = 0;  // kAckExtra bits
  std::uint8_t ack[kAckCopySize] = {};
};

// The replies that wait for the journal, so that a request worker is free
// while the journal writes: one thread takes them in the order they came
// and, once a reply's alarm is on disk (or its write failed), hands it to
// the sender with the outcome. Every reply submitted reaches the sender
// exactly once.
//
// Lock: lock_ guards waiting_, running_ and stopping_, and every change of
// outstanding_. The sender is called without it.
class KeptReplies {
 public:
  // `kept` false: the alarm is not on disk and the sender must not be told.
  using Sender = std::function<void(KeptReply& reply, bool kept)>;

  KeptReplies() = default;
  ~KeptReplies();  // Stop
  KeptReplies(const KeptReplies&) = delete;
  KeptReplies& operator=(const KeptReplies&) = delete;

  // Starts the thread; false, with nothing running, when already running or
  // no thread could be made.
  bool Start(Sender send);
  // Takes a reply (leaving `reply` null); false, leaving it with the
  // caller, when not running.
  bool Submit(std::unique_ptr<KeptReply>& reply);
  // Sends every reply still waiting (each after its wait) and joins the
  // thread. Safe to call when not running.
  void Stop();
  // Replies submitted and not yet sent.
  std::size_t Outstanding() const;

 private:
  void Run();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<KeptReply>> waiting_;
  // Written under lock_, read without it (asked for every accepted client).
  std::atomic<std::size_t> outstanding_{0};
  bool running_ = false;
  bool stopping_ = false;
  Sender send_;
  platform::StoppableThread thread_;
};
