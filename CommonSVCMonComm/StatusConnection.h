#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/SteadyClock.h"

// One accepted connection of the status server while the listen thread
// serves it beside the others: the bytes of its request received so far,
// the answer still to go out, and when its time is up. A connection that
// has sent nothing holds no buffer, only its socket.
//
// Used by the listen thread only. Its times are read from the server's
// steady clock by the caller.

using SteadyTime = platform::SteadyClock::TimePoint;

class StatusConnection {
 public:
  // Takes `socket` (non-blocking), accepted at `now`.
  StatusConnection(int socket, SteadyTime now);
  // Shuts down the sending direction and closes the socket.
  ~StatusConnection();
  StatusConnection(const StatusConnection&) = delete;
  StatusConnection& operator=(const StatusConnection&) = delete;

  // Reads what the socket has without blocking, up to the buffer's size.
  // Once the peer has closed or a read failed, PeerEnded() is true: what
  // was received before is still served.
  void ReadAvailable();
  bool PeerEnded() const { return ended_; }

  // The length of the whole request at the start of what was received: its
  // 18-byte header and the LEN bytes it announces (the header alone when it
  // announces no length); 0 while more must come.
  std::size_t WholeRequest() const;
  // Copies the whole request of `length` bytes into `buffer` (which holds
  // kLinkBufferSize bytes) and drops it from what was received, keeping the
  // bytes after it for the next request.
  void TakeRequest(char* buffer, std::size_t length);

  // Starts sending `answer` at `now`; the time of the next request runs
  // from the moment this one's answer is out.
  void StartAnswer(const char* answer, std::size_t length, SteadyTime now);
  // Sends what is left of the answer without blocking. False when a send
  // failed; on return Sending() tells whether some is left.
  bool SendPending(SteadyTime now);
  bool Sending() const { return sent_ < out_.size(); }

  int Socket() const { return socket_; }
  int Served() const { return served_; }
  // The start of the current step: the accept, the start of the answer
  // being sent, or the end of the answer before.
  SteadyTime StepStarted() const { return stepStarted_; }
  // When this connection is closed: `stepMs` after its step started, and
  // at the latest `connectionMs` after its accept.
  SteadyTime Deadline(int stepMs, int connectionMs) const;

 private:
  const int socket_;
  const SteadyTime accepted_;
  SteadyTime stepStarted_;
  int served_ = 0;
  std::unique_ptr<char[]> in_;  // kLinkBufferSize bytes, made at the first byte
  std::size_t held_ = 0;
  std::string out_;
  std::size_t sent_ = 0;
  bool ended_ = false;
};
