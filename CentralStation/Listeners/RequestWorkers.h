#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "CentralStation/Codec/CommunicatorMessage.h"
#include "foundation/IPConnectionInfo.h"
#include "platform/StoppableThread.h"

// One framed communicator request, read whole by a listener and waiting to
// be handled: its bytes, its connection (TCP, owned until it is answered,
// closed or handed to a held alarm record) or its sender's address (UDP).
struct ClientRequest {
  IPConnectionInfo info{};  // connection kind kConnectionTcp or kConnectionUdp
  int socket = -1;          // TCP: the connection
  sockaddr_in peer{};       // UDP: where the reply goes
  socklen_t peerLength = 0;
  int length = 0;    // the bytes framed in buffer
  int selector = 0;  // 0 or 64
  std::uint8_t buffer[kCommBufferSize] = {};

  // The request's MAC (bytes 14 to 19) as one number, 0 when the request
  // holds no MAC.
  std::uint64_t MacKey() const;
};

// The workers that handle the listeners' requests side by side, so that no
// request waits behind another's database calls. Requests of one MAC are
// handled one after another in the order submitted: a second request of a
// MAC waits, without taking a worker, until the first one is done, so that
// duplicate checks, aborts, updates, pings and session requests see each
// other's effects. Requests of different MACs are started in the order
// submitted.
//
// Waking a sleeping thread is dear (on a virtual machine tens of
// microseconds of the waker's time), so a request made ready wakes a
// worker only when none is on its way, and a worker that takes a request
// while more are ready than are on their way wakes one more before it
// handles its own. The listener so pays for few of the wake-ups, the
// workers side by side for the rest, and a worker done with its request
// takes the next ready one without sleeping.
//
// Lock: lock_ guards ready_, macs_, running_, stopping_, sleeping_ and
// waking_, and every change of outstanding_. The handler and the drop
// callback are called without it.
class RequestWorkers {
 public:
  using Handler = std::function<void(ClientRequest&)>;

  RequestWorkers() = default;
  // Stops the workers (Stop).
  ~RequestWorkers();
  RequestWorkers(const RequestWorkers&) = delete;
  RequestWorkers& operator=(const RequestWorkers&) = delete;

  // Starts `count` (at least 1) workers that pass each request to `handle`;
  // a request that will never be handled (submitted after Stop began, or
  // still waiting when it ends) goes to `drop`. Both are called on any
  // thread, never with a lock of this object held. False, with no worker
  // running, when already running or no thread could be made.
  bool Start(int count, Handler handle, Handler drop);
  // Queues a request (a null one is ignored). Never blocks on a handler.
  void Submit(std::unique_ptr<ClientRequest> request);
  // Lets every worker finish the request it handles, hands every waiting
  // request to `drop` and joins the workers. Safe to call when not running.
  void Stop();
  bool Running() const;
  // Requests submitted and not yet finished (waiting or being handled).
  std::size_t Outstanding() const;

 private:
  void Work();
  // Under lock_: whether a worker is to be woken, one that sleeps and is
  // not yet on its way, while fewer than `onTheirWay` are; counts it as on
  // its way.
  bool NeedsWaking(std::size_t onTheirWay);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<ClientRequest>> ready_;  // may start now
  // MACs with a request being handled or ready; each entry holds that MAC's
  // later requests, which wait their turn.
  std::unordered_map<std::uint64_t, std::deque<std::unique_ptr<ClientRequest>>> macs_;
  // Written under lock_, read without it (asked for every accepted client).
  std::atomic<std::size_t> outstanding_{0};
  int sleeping_ = 0;  // workers waiting for a request
  int waking_ = 0;    // woken and not yet awake
  bool running_ = false;
  bool stopping_ = false;
  Handler handle_;
  Handler drop_;
  std::vector<std::unique_ptr<platform::StoppableThread>> threads_;
};
