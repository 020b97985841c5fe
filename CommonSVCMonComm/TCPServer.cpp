#include "CommonSVCMonComm/TCPServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/SocketWait.h"

namespace {

// Accepts per poll round: fewer than the connection limit, so that a
// connection accepted in one round is read in the next before newer ones
// could push it out.
constexpr int kAcceptBatch = 8;
// The pause after a failed poll or accept (out of descriptors), so that a
// lasting failure does not spin.
constexpr int kRetryPauseMs = 500;
// The poll set: the wake-up, the listening socket, the clock's watch, then
// one entry a connection in the connections' order.
constexpr std::size_t kFirstConnection = 3;

// Closes the connection at `index`; the last one takes its place.
template <typename List>
void Drop(List& connections, std::size_t index) {
  if (index + 1 != connections.size()) connections[index] = std::move(connections.back());
  connections.pop_back();
}

}  // namespace

TCPServer::TCPServer(const TCPServerTiming& timing, platform::SteadyClock& clock)
    : timing_(timing), clock_(clock) {}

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
  if (!thread_.Start("Status Server",
                     [this](platform::StoppableThread::Control&) { ListenThread(); })) {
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
  Connections connections;
  std::vector<pollfd> fds;
  SteadyTime acceptFrom{};
  // On a clock that moves by hand a move wakes the poll, which then has no
  // time-out of its own.
  platform::ClockWatchFd moved(clock_);
  for (;;) {
    moved.Clear();
    const SteadyTime now = clock_.Now();
    for (std::size_t i = connections.size(); i-- > 0;) {
      if (connections[i]->Deadline(timing_.readTimeoutMs, timing_.connectionLimitMs) > now) {
        continue;
      }
      Drop(connections, i);
    }
    const bool accepting = now >= acceptFrom;
    SteadyTime next = accepting ? SteadyTime::max() : acceptFrom;
    fds.clear();
    fds.push_back({wake_.Fd(), POLLIN, 0});
    fds.push_back({accepting ? listenSocket_.Fd() : -1, POLLIN, 0});
    fds.push_back({moved.Fd(), POLLIN, 0});
    for (const auto& c : connections) {
      fds.push_back({c->Socket(), static_cast<short>(c->Sending() ? POLLOUT : POLLIN), 0});
      next = std::min(next, c->Deadline(timing_.readTimeoutMs, timing_.connectionLimitMs));
    }
    if (::poll(fds.data(), fds.size(), moved.PollTimeout(next, now)) < 0) {
      if (errno == EINTR) continue;
      if (wake_.WaitFor(kRetryPauseMs)) break;
      continue;
    }
    if (fds[0].revents != 0) break;
    // Backwards, so that a closed connection's place is taken by one
    // already served in this round.
    for (std::size_t i = connections.size(); i-- > 0;) {
      if (fds[kFirstConnection + i].revents == 0 || Serve(*connections[i])) continue;
      Drop(connections, i);
    }
    if (fds[1].revents != 0) acceptFrom = AcceptWaiting(connections, clock_.Now());
  }
  listening_.store(false);
}

bool TCPServer::Serve(StatusConnection& connection) {
  if (connection.Sending()) {
    if (!connection.SendPending(clock_.Now())) return false;
  } else {
    connection.ReadAvailable();
  }
  return AnswerHeld(connection);
}

bool TCPServer::AnswerHeld(StatusConnection& connection) {
  char buffer[kLinkBufferSize];
  while (!connection.Sending()) {
    if (connection.Served() >= timing_.requestsPerConnection) return false;
    const std::size_t length = connection.WholeRequest();
    if (length == 0) return !connection.PeerEnded();
    connection.TakeRequest(buffer, length);
    ProcessData(buffer, static_cast<int>(length));
    int answer = static_cast<int>(length);
    BuildResponse(buffer, &answer);
    if (answer <= 0 || answer > static_cast<int>(sizeof buffer)) return false;
    const SteadyTime now = clock_.Now();
    connection.StartAnswer(buffer, static_cast<std::size_t>(answer), now);
    if (!connection.SendPending(now)) return false;
  }
  return true;
}

SteadyTime TCPServer::AcceptWaiting(Connections& connections, SteadyTime now) {
  for (int i = 0; i < kAcceptBatch; ++i) {
    const int client = listenSocket_.TryAccept(SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        return now;
      }
      // Out of descriptors or memory: the client stays queued; the oldest
      // connection makes room for it.
      CloseOldest(connections);
      return now + std::chrono::milliseconds(kRetryPauseMs);
    }
    auto connection = std::make_unique<StatusConnection>(client, now);
    if (connections.size() >= static_cast<std::size_t>(std::max(timing_.maxConnections, 1)) &&
        !CloseOldest(connections)) {
      continue;  // every connection is sending its answer: the new one is closed
    }
    connections.push_back(std::move(connection));
  }
  return now;
}

bool TCPServer::CloseOldest(Connections& connections) {
  auto oldest = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if ((*it)->Sending()) continue;
    if (oldest == connections.end() || (*it)->StepStarted() < (*oldest)->StepStarted()) {
      oldest = it;
    }
  }
  if (oldest == connections.end()) return false;
  Drop(connections, static_cast<std::size_t>(oldest - connections.begin()));
  return true;
}
