#include "CentralStation/Automation/MASSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/SocketWait.h"

int SendInAttempts(int socket, const std::uint8_t* data, int length, int waitMs, int wakeFd,
                   int& error, const SendTraces& traces) {
  error = 0;
  int sent = 0;
  while (sent < length) {
    const platform::WaitResult wait =
        platform::WaitReady(socket, POLLOUT, wakeFd, platform::DeadlineAfter(waitMs));
    if (wait == platform::WaitResult::kWoken || wait == platform::WaitResult::kFailed) {
      return kSendNotWritable;
    }
    const ssize_t n = ::send(socket, data + sent, static_cast<std::size_t>(length - sent),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<int>(n);
      if (sent < length && traces.partial) traces.partial(sent, length);
      if (sent < length && wait == platform::WaitResult::kTimedOut) return kSendNotWritable;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS) {
      if (traces.retrying) traces.retrying(err);
      if (wait == platform::WaitResult::kTimedOut) return kSendNotWritable;
      continue;
    }
    error = err;
    return kSendFailed;
  }
  return kSendDone;
}

void ShutdownAndClose(int& socket) {
  if (socket < 0) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  socket = -1;
}

void HeldConnection::Take(int socket, std::function<void()> closed) {
  Close();
  socket_ = socket;
  closed_ = std::move(closed);
}

void HeldConnection::Close() {
  if (socket_ < 0) return;
  ShutdownAndClose(socket_);
  Closed();
}

void HeldConnection::CloseAtOnce() {
  if (socket_ < 0) return;
  ::close(socket_);
  socket_ = -1;
  Closed();
}

void HeldConnection::Closed() {
  if (closed_) closed_();
  closed_ = nullptr;
}
