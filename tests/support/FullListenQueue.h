#pragma once
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>

#include "platform/ClientSocket.h"
#include "platform/ListeningSocket.h"
#include "platform/WakeFd.h"

namespace testsupport {

// A loopback listener whose queue of waiting clients is full: it never
// accepts on its own, so a further connect to it stays under way (its SYN
// is dropped) until Drain makes room.
class FullListenQueue {
 public:
  // Listens with the smallest queue and connects clients until one stays
  // under way. False when the queue would not fill.
  bool Fill() {
    if (listener_.Open(SOCK_STREAM, "127.0.0.1", 0) != platform::ListenResult::kOk) return false;
    if (!listener_.Listen(0)) return false;
    for (int i = 0; i < 16; ++i) {
      platform::UniqueFd client;
      const platform::ConnectResult result = platform::Connect(
          htonl(INADDR_LOOPBACK), Port(), -1, platform::DeadlineAfter(200), client);
      if (result == platform::ConnectResult::kTimedOut) return true;
      if (result != platform::ConnectResult::kConnected) return false;
      waiting_.emplace_back(client.Release());
    }
    return false;
  }

  std::uint16_t Port() const { return static_cast<std::uint16_t>(listener_.Port()); }

  // Accepts and closes the clients that filled the queue.
  void Drain() {
    platform::WakeFd never;
    for (std::size_t i = 0; i < waiting_.size(); ++i) platform::UniqueFd(listener_.Accept(never, 0));
    waiting_.clear();
  }

 private:
  platform::ListeningSocket listener_;
  std::deque<platform::UniqueFd> waiting_;
};

}  // namespace testsupport
