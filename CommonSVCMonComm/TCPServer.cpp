#include "CommonSVCMonComm/TCPServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/SocketWait.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads one request into buffer[kLinkBufferSize], which already holds
// `held` bytes of it (left over from the request before). Returns the
// request's length, with `held` the bytes after it; 0 when the peer closed,
// failed, was late or the wake-up came before the request was whole.
int ReadRequest(int socket, char* buffer, std::size_t& held, const platform::WakeFd& wake,
                SteadyClock::time_point deadline) {
  std::size_t wanted = kFrameHeaderSize;
  for (;;) {
    if (held >= kFrameHeaderSize && wanted == kFrameHeaderSize) {
      const int length = ParseFrameHeader(std::string_view(buffer, held), nullptr);
      if (length > kMaxFramePayload) return 0;
      wanted = kFrameHeaderSize + static_cast<std::size_t>(length);
    }
    if (held >= wanted) {
      held -= wanted;
      return static_cast<int>(wanted);
    }
    if (platform::WaitReady(socket, POLLIN, wake.Fd(), deadline) != platform::WaitResult::kReady) {
      return 0;
    }
    const ssize_t n = ::recv(socket, buffer + held, kLinkBufferSize - held, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return 0;
    held += static_cast<std::size_t>(n);
  }
}

// Sends all `length` bytes before `deadline`. False when a send fails, the
// socket stays unwritable or the wake-up comes.
bool SendAll(int socket, const char* data, std::size_t length, const platform::WakeFd& wake,
             SteadyClock::time_point deadline) {
  while (length > 0) {
    if (platform::WaitReady(socket, POLLOUT, wake.Fd(), deadline) !=
        platform::WaitResult::kReady) {
      return false;
    }
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TCPServer::TCPServer(const TCPServerTiming& timing) : timing_(timing) {}

TCPServer::~TCPServer() { StopServer(); }

void TCPServer::SetPort(int port) {
  if (port >= 1 && port <= 65535) port_.store(port);
}

int TCPServer::StartServer() {
  if (thread_.Joinable()) return -1;
  lastError_.store(0);
  wake_.Clear();
  if (listenSocket_.Open(SOCK_STREAM, "127.0.0.1", 0) != platform::ListenResult::kOk ||
      !listenSocket_.Listen(kBacklog)) {
    lastError_.store(errno != 0 ? errno : EINVAL);
    listenSocket_.Close();
    return -1;
  }
  SetPort(listenSocket_.Port());
  listening_.store(true);
  if (!thread_.Start([this](platform::StoppableThread::Control&) { ListenThread(); })) {
    lastError_.store(EAGAIN);  // no thread could be made
    listening_.store(false);
    listenSocket_.Close();
    return -1;
  }
  return 0;
}

int TCPServer::StopServer() {
  wake_.Set();
  thread_.Stop();
  listenSocket_.Close();
  listening_.store(false);
  return 0;
}

int TCPServer::ProcessData(char*, int) { return 0; }

int TCPServer::BuildResponse(char*, int*) { return 0; }

void TCPServer::ListenThread() {
  for (;;) {
    const int client = listenSocket_.Accept(wake_, SOCK_NONBLOCK);
    if (client == platform::kAcceptWoken) break;
    if (client < 0) {
      // A failed wait or accept (a client gone, descriptors run out) is
      // passed over after a pause, so a lasting failure does not spin.
      if (wake_.WaitFor(500)) break;
      continue;
    }
    HandleClient(client);
  }
  listening_.store(false);
}

void TCPServer::HandleClient(int socket) {
  const auto connectionEnd =
      SteadyClock::now() + std::chrono::milliseconds(timing_.connectionLimitMs);
  char pending[kLinkBufferSize];
  char buffer[kLinkBufferSize];
  std::size_t held = 0;
  for (int served = 0; served < timing_.requestsPerConnection; ++served) {
    const auto deadline =
        std::min(connectionEnd, SteadyClock::now() + std::chrono::milliseconds(timing_.readTimeoutMs));
    const int length = ReadRequest(socket, pending, held, wake_, deadline);
    if (length <= 0) break;
    std::memcpy(buffer, pending, static_cast<std::size_t>(length));
    std::memset(buffer + length, 0, sizeof buffer - static_cast<std::size_t>(length));
    std::memmove(pending, pending + length, held);
    ProcessData(buffer, length);
    int answer = length;
    BuildResponse(buffer, &answer);
    if (answer <= 0 || answer > static_cast<int>(sizeof buffer)) break;
    if (!SendAll(socket, buffer, static_cast<std::size_t>(answer), wake_, connectionEnd)) break;
  }
  ::shutdown(socket, SHUT_WR);
  ::close(socket);
}
