/*
 * Buffers one non-blocking connection for the listen thread. ReadAvailable fills the input buffer,
 * and WholeRequest reads the frame header to tell when a whole request is there. TakeRequest then
 * hands it out and shifts the rest down, and SendPending pushes the answer out in pieces.
 * stepStarted_ restarts at the accept, at the start of an answer and when the answer is fully
 * sent, and Deadline measures from it.
 */
#include "CommonSVCMonComm/StatusConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "CommonSVCMonComm/StatusLinkFrame.h"

StatusConnection::StatusConnection(int socket, SteadyTime now)
    : socket_(socket), accepted_(now), stepStarted_(now) {}

StatusConnection::~StatusConnection() {
  ::shutdown(socket_, SHUT_WR);
  ::close(socket_);
}

void StatusConnection::ReadAvailable() {
  if (!in_) in_ = std::make_unique<char[]>(kLinkBufferSize);
  // A full buffer always holds a whole request (a frame is at most 1017
  // bytes): the rest waits in the socket until that request is served.
  while (held_ < kLinkBufferSize) {
    const ssize_t n = ::recv(socket_, in_.get() + held_, kLinkBufferSize - held_, MSG_DONTWAIT);
    if (n > 0) {
      held_ += static_cast<std::size_t>(n);
      continue;
    }
    // recv returning 0 (the peer closed), or any error other than an interrupt or an empty socket,
    // ends the input.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ended_ = true;
    return;
  }
}

std::size_t StatusConnection::WholeRequest() const {
  if (held_ < kFrameHeaderSize) return 0;
  // With no tag check any tag is taken. A header with no valid length gives 0, so the 18 header
  // bytes alone count as the request; LEN=120 needs 138 bytes.
  const int payload = ParseFrameHeader(std::string_view(in_.get(), held_), nullptr);
  const std::size_t wanted = kFrameHeaderSize + static_cast<std::size_t>(payload);
  return held_ >= wanted ? wanted : 0;
}

void StatusConnection::TakeRequest(char* buffer, std::size_t length) {
  std::memcpy(buffer, in_.get(), length);
  // Zeroing the rest of the caller's buffer leaves no bytes of an earlier request behind this one.
  std::memset(buffer + length, 0, kLinkBufferSize - length);
  held_ -= length;
  std::memmove(in_.get(), in_.get() + length, held_);
  ++served_;
}

void StatusConnection::StartAnswer(const char* answer, std::size_t length, SteadyTime now) {
  out_.assign(answer, length);
  sent_ = 0;
  stepStarted_ = now;
}

bool StatusConnection::SendPending(SteadyTime now) {
  while (Sending()) {
    const ssize_t n =
        ::send(socket_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  // Reached only once every byte is out; the step clock restarts so the next request gets its full
  // step time.
  out_.clear();
  sent_ = 0;
  stepStarted_ = now;
  return true;
}

SteadyTime StatusConnection::Deadline(int stepMs, int connectionMs) const {
  // The earlier limit wins: with stepMs 5000 and connectionMs 30000, a step starting 28 s after
  // the accept ends at 30 s, not 33 s.
  return std::min(stepStarted_ + std::chrono::milliseconds(stepMs),
                  accepted_ + std::chrono::milliseconds(connectionMs));
}
