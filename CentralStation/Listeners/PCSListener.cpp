#include "CentralStation/Listeners/PCSListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/PCSReplies.h"
#include "CentralStation/Listeners/TcpClients.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/SocketHelpers.h"
#include "foundation/Trace.h"
#include "platform/SocketWait.h"

namespace {

constexpr char kRule[] = "--------------------";

// Opens `socket` as the listener of `type` (SOCK_STREAM, listening, or
// SOCK_DGRAM) on ip and port. Returns 0, kStartPortInUse, EADDRNOTAVAIL for
// an address text that is refused, another bind error's errno, or -1 when no
// socket could be made.
int OpenListener(platform::ListeningSocket& socket, int type, const std::string& ip, int port) {
  const char* name = type == SOCK_STREAM ? "TCP" : "UDP";
  switch (socket.Open(type, ip, port)) {
    case platform::ListenResult::kOk:
      break;
    case platform::ListenResult::kNoSocket:
      return -1;
    case platform::ListenResult::kBadAddress:
      TracePrintf(0, "PCS: Error binding %s listen port %d. Address %.20s is not valid.", name,
                  port, ip.c_str());
      return EADDRNOTAVAIL;
    case platform::ListenResult::kBindFailed: {
      const int err = errno;
      if (err == ENETDOWN) {
        TracePrintf(0, "PCS: Error binding %s listen port. Network down.", name);
        TracePrintf(0, "PCS: Error binding %s listen port %d.", name, port);
        return err;
      }
      if (err == EADDRINUSE) {
        TracePrintf(0, "PCS: Error binding %s listen port. Port number %d in use.", name, port);
        return kStartPortInUse;
      }
      TracePrintf(0, "PCS: Error binding %s listen port %d.", name, port);
      return err;
    }
  }
  if (type == SOCK_STREAM) {
    if (!socket.Listen(SOMAXCONN)) return kStartPortInUse;
    // Accepted connections inherit keep-alive from the listening socket, so
    // an accept costs no call of its own for it.
    const int one = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  }
  return 0;
}

void CloseClient(PCSListeners& l, int& socket) {
  CloseSocketHandle(socket);
  l.openConnections.fetch_sub(1);
}

void CountClientRequest(PCSListeners& l) {
  if (!ShowMetric) return;
  if (l.clientRequests.load() == std::numeric_limits<int>::max()) {
    TracePrintf(0, "PCS: Info Client Requests have reached %d, rolling over.",
                l.clientRequests.load());
    l.clientRequests.store(0);
  } else {
    l.clientRequests.fetch_add(1);
  }
}

void TraceConnection(const char* what, const TcpClient& client) {
  TracePrintf(0, "%s", kRule);
  TracePrintf(0, "PCS: TCP sock %d %s on %.20s from %.20s:%d", client.socket, what,
              client.info.localIP, client.info.peerIP, client.info.peerPort);
}

// How many clients the table may hold: kMaxListenSockets with the listening
// socket, and no more than the descriptor limit leaves beside the reserve.
std::size_t ClientCapacity() {
  std::size_t capacity = kMaxListenSockets - 1;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = limit.rlim_cur > static_cast<rlim_t>(kReservedDescriptors)
                            ? limit.rlim_cur - kReservedDescriptors
                            : 1;
    capacity = std::min<std::size_t>(capacity, static_cast<std::size_t>(room));
  }
  return capacity;
}

// The TCP listener's own state between poll rounds.
class TcpListener {
 public:
  explicit TcpListener(PCSProtocol& pcs)
      : pcs_(pcs), l_(pcs.Listeners()), clock_(pcs.SteadyClock()) {}
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  ~TcpListener() {
    for (TcpClient& c : table_.Clients()) CloseClient(l_, c.socket);
  }

  void Run() {
    const int listenSocket = l_.tcpSocket.Fd();
    TracePrintf(0, "PCS: TCP Listening with socket %d.", listenSocket);
    std::vector<pollfd> fds;
    // On a clock that moves by hand a move wakes the poll, which then has
    // no time-out of its own (without a descriptor for that, only activity
    // on the set would).
    platform::ClockWatchFd moved(clock_);
    while (!l_.stop.load()) {
      moved.Clear();
      SteadyTime now = clock_.Now();
      const int deadlineMs = pcs_.RequestDeadlineMs();
      const int idleMs = pcs_.IdleTimeoutMs();
      CloseExpired(now, deadlineMs, idleMs);
      if (recheckReady_ && now >= acceptPausedUntil_) {
        // The refusal's pause is 10 ms, and 50 ms more while still not ready.
        recheckReady_ = false;
        if (!pcs_.IsReady()) acceptPausedUntil_ = now + std::chrono::milliseconds(50);
      }
      const bool accepting = now >= acceptPausedUntil_;
      fds.clear();
      fds.push_back({l_.wakeFd.Fd(), POLLIN, 0});
      fds.push_back({accepting ? listenSocket : -1, POLLIN, 0});
      fds.push_back({moved.Fd(), POLLIN, 0});
      SteadyTime next = accepting ? SteadyTime::max() : acceptPausedUntil_;
      for (const TcpClient& c : table_.Clients()) {
        fds.push_back({c.socket, POLLIN, 0});
        next = std::min(next, c.Deadline(deadlineMs, idleMs));
      }
      const int setSize = static_cast<int>(table_.Size()) + 1;
      l_.pollSetSize.store(setSize);
      if (setSize > l_.maxPollSetSize.load()) l_.maxPollSetSize.store(setSize);
      const int r = ::poll(fds.data(), fds.size(), moved.PollTimeout(next, now));
      if (r < 0) {
        if (errno == EINTR) continue;
        TracePrintf(0, "PCS: Error! Socket (Select) %lu Sleep and Retry.",
                    static_cast<unsigned long>(errno));
        if (l_.wakeFd.WaitFor(500)) break;
        continue;
      }
      if (fds[0].revents != 0) break;
      now = clock_.Now();
      // From the last client down, so that taking one out of the table
      // (its place gets the last one's) leaves the rest of the round intact.
      for (std::size_t i = fds.size(); i-- > kFirstClient;) {
        if (fds[i].revents != 0) ReadClient(i - kFirstClient, now);
      }
      if (fds[1].revents != 0) AcceptClients(now);
    }
    l_.tcpListening.store(0);
  }

 private:
  // The poll set: the wake-up, the listening socket, the clock's watch,
  // then one entry a client in table order.
  static constexpr std::size_t kFirstClient = 3;

  void CloseExpired(SteadyTime now, int deadlineMs, int idleMs) {
    std::vector<TcpClient>& clients = table_.Clients();
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (clients[i].Deadline(deadlineMs, idleMs) > now) continue;
      TcpClient c = table_.Take(i);
      TraceExpired(c, idleMs);
      CloseClient(l_, c.socket);
    }
  }

  void ReadClient(std::size_t index, SteadyTime now) {
    TcpClient& c = table_.Clients()[index];
    if (!c.seen) {
      c.seen = true;
      TraceConnection("existing connection", c);
    }
    const ReadStep step = ReadRequestPart(c, now);
    if (step == ReadStep::kMore) return;
    TcpClient taken = table_.Take(index);
    if (step == ReadStep::kFailed) {
      CloseClient(l_, taken.socket);
      TracePrintf(0, "%s", kRule);
      return;
    }
    std::unique_ptr<ClientRequest> request = std::move(taken.request);
    request->info = taken.info;
    request->socket = taken.socket;
    l_.workers.Submit(std::move(request));
  }

  // Makes room for one client: the longest idle one goes. False when every
  // client is in the middle of its request.
  bool CloseOldestIdle() {
    const std::size_t oldest = table_.OldestIdle();
    if (oldest == table_.Size()) return false;
    TcpClient c = table_.Take(oldest);
    TracePrintf(0, "PCS: TCP sock %d idle connection closed for a new one.", c.socket);
    CloseClient(l_, c.socket);
    return true;
  }

  void AcceptClients(SteadyTime now) {
    for (int n = 0; n < kAcceptBatch; ++n) {
      TcpClient c;
      c.socket = l_.tcpSocket.TryAccept(SOCK_NONBLOCK);
      if (c.socket < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) return;
        // At the descriptor limit accept fails whether or not a client
        // waits: only a failure on a socket that poll found readable, with
        // nothing accepted since, means a client is kept waiting.
        if (n > 0) return;
        // Out of descriptors or memory: the connection stays queued, so
        // accepting pauses instead of spinning on it, and the longest idle
        // client makes room. Traced once until an accept works again.
        if (!acceptFailing_) {
          TracePrintf(0, "PCS: Error! Socket Instance (accept) Network Error %lu!",
                      static_cast<unsigned long>(err));
        }
        acceptFailing_ = true;
        CloseOldestIdle();
        acceptPausedUntil_ = now + std::chrono::milliseconds(kAcceptPauseMs);
        return;
      }
      acceptFailing_ = false;
      l_.openConnections.fetch_add(1);
      c.accepted = now;
      GetIPConnectionInfo(c.socket, &c.info);
      c.info.connectionKind = kConnectionTcp;
      TraceConnection("Accept new connection", c);
      if (!pcs_.IsReady()) {
        if (!refusing_) TracePrintf(0, "PCS: Error! CSReady() or Automation Failure ");
        refusing_ = true;
        CloseClient(l_, c.socket);
        acceptPausedUntil_ = now + std::chrono::milliseconds(10);
        recheckReady_ = true;
        return;
      }
      if (refusing_) TracePrintf(0, "PCS: Info CSReady() OK - Resume Accepting Clients");
      refusing_ = false;
      if (table_.Size() + l_.workers.Outstanding() + l_.keptReplies.Outstanding() >= capacity_ &&
          !CloseOldestIdle()) {
        // No room, and every client is mid-request: the new one cannot be
        // read, so it is closed rather than left open.
        CloseClient(l_, c.socket);
        continue;
      }
      table_.Add(std::move(c));
      CountClientRequest(l_);
    }
  }

  static constexpr int kAcceptBatch = 64;  // accepts per poll round

  PCSProtocol& pcs_;
  PCSListeners& l_;
  platform::SteadyClock& clock_;
  TcpClientTable table_;
  const std::size_t capacity_ = ClientCapacity();
  bool refusing_ = false;
  bool recheckReady_ = false;
  bool acceptFailing_ = false;
  SteadyTime acceptPausedUntil_{};
};

void TCPListenThread(PCSProtocol& pcs) {
  TcpListener listener(pcs);
  listener.Run();
}

void UDPListenThread(PCSProtocol& pcs, std::string localIP) {
  PCSListeners& l = pcs.Listeners();
  const int s = l.udpSocket.Fd();
  bool refusing = false;
  while (!l.stop.load()) {
    if (platform::WaitReady(s, POLLIN, l.wakeFd.Fd(), platform::kNoDeadline) !=
        platform::WaitResult::kReady) {
      if (l.stop.load() || l.wakeFd.IsSet()) break;
      TracePrintf(0, "PCS: Error %d! Socket (Select) UDP Network Resources Low! Retry.", errno);
      if (l.wakeFd.WaitFor(500)) break;
      continue;
    }
    if (!pcs.IsReady()) {
      // The datagram stays queued until the receiver is ready again; the
      // refusal is traced once, and a short sleep keeps the loop from
      // spinning on the readable socket.
      if (!refusing) {
        TracePrintf(0, "%s", kRule);
        TracePrintf(0, "PCS: UDP Recv Error! Automation Alarm Port or MAS Failure");
      }
      refusing = true;
      if (l.wakeFd.WaitFor(100)) break;
      continue;
    }
    refusing = false;
    if (l.workers.Outstanding() >= static_cast<std::size_t>(kMaxListenSockets)) {
      // The workers are that far behind: datagrams wait in the socket.
      if (l.wakeFd.WaitFor(10)) break;
      continue;
    }
    TracePrintf(0, "%s", kRule);
    auto request = std::make_unique<ClientRequest>();
    IPConnectionInfo& info = request->info;
    info.connectionKind = kConnectionUdp;
    info.socket = -1;
    std::snprintf(info.localIP, sizeof info.localIP, "%.15s", localIP.c_str());
    request->peerLength = sizeof request->peer;
    const ssize_t n = ::recvfrom(s, request->buffer, kCommMaxMessage, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&request->peer), &request->peerLength);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      TracePrintf(0, "PCS: Error! UDP Socket Instance (recv) %lu from %.16s",
                  static_cast<unsigned long>(errno), localIP.c_str());
      continue;
    }
    if (n == 0) {
      TracePrintf(0, "PCS: UDP Socket Instance socket closed");
      continue;
    }
    FillPeerAddress(request->peer, &info);
    TracePrintf(0, "%s", kRule);
    TracePrintf(0, "PCS: UDP RecvFrom new connection on %s from %.16s:%d", info.localIP,
                info.peerIP, info.peerPort);
    request->length = static_cast<int>(n);
    if (VerifySenderUDP(request->buffer, request->length, request->selector) < 0) {
      TracePrintf(0, "PCS: Recv invalid data from UDP %.16s.", info.peerIP);
      continue;
    }
    l.workers.Submit(std::move(request));
  }
  l.udpListening.store(0);
}

void Wake(PCSListeners& l) {
  l.stop.store(true);
  l.wakeFd.Set();
}

void ClearWake(PCSListeners& l) {
  l.wakeFd.Clear();
  l.stop.store(false);
}

// The workers start with the first listener; false when they cannot.
bool StartWorkers(PCSProtocol& pcs) {
  PCSListeners& l = pcs.Listeners();
  if (l.workers.Running()) return true;
  if (!l.keptReplies.Start([&pcs](KeptReply& r, bool kept) { SendKeptReply(pcs, r, kept); })) {
    return false;
  }
  if (l.workers.Start(
          kRequestWorkers, [&pcs](ClientRequest& r) { ServeRequest(pcs, r); },
          [&l](ClientRequest& r) { DropRequest(l, r); })) {
    return true;
  }
  l.keptReplies.Stop();
  return false;
}

// The workers end first: what they finish may leave a reply waiting for the
// journal, which still goes out.
void StopWorkers(PCSListeners& l) {
  l.workers.Stop();
  l.keptReplies.Stop();
}

}  // namespace

PCSListeners::~PCSListeners() {
  Wake(*this);
  tcpThread.Stop();
  udpThread.Stop();
  StopWorkers(*this);
}

int StartListenService(PCSProtocol& pcs, const std::string& ip, int port) {
  PCSListeners& l = pcs.Listeners();
  if (l.tcpThread.Joinable() || l.udpThread.Joinable()) StopListening(pcs);
  ClearWake(l);
  TracePrintf(0, "PCS: Listen Service Startup on %.16s: %d.", ip.c_str(), port);
  int code = StartTCPService(pcs, ip, port);
  if (code == 0 && (pcs.Settings().GetListenerOptions() & 2) != 0) {
    // Both listeners share the port; an ephemeral TCP port is reused for UDP.
    code = StartUDPService(pcs, ip, port == 0 ? l.BoundTcpPort() : port);
  }
  return code;
}

int StartTCPService(PCSProtocol& pcs, const std::string& ip, int port) {
  PCSListeners& l = pcs.Listeners();
  TracePrintf(0, "PCS: TCP Service Startup on %.20s: %d.", ip.c_str(), port);
  if (l.tcpThread.Joinable()) StopTCPService(pcs);
  const int code = OpenListener(l.tcpSocket, SOCK_STREAM, ip, port);
  if (code != 0) return code;
  l.tcpPort.store(l.tcpSocket.Port());
  TracePrintf(0, "PCS: Bind TCP listen port OK %.20s: %d.", ip.c_str(), l.tcpPort.load());
  if (!StartWorkers(pcs)) {
    TracePrintf(0, "PCS: Application Error:  Cannot create TCP listen thread.");
    l.tcpSocket.Close();
    return -1;
  }
  // Listening from here on: the socket already queues connections.
  l.tcpListening.store(1);
  if (!l.tcpThread.Start("PCS TCP Listen",
                         [&pcs](platform::StoppableThread::Control&) { TCPListenThread(pcs); })) {
    TracePrintf(0, "PCS: Application Error:  Cannot create TCP listen thread.");
    l.tcpSocket.Close();
    l.tcpListening.store(0);
    return -1;
  }
  return 0;
}

int StartUDPService(PCSProtocol& pcs, const std::string& ip, int port) {
  PCSListeners& l = pcs.Listeners();
  TracePrintf(0, "PCS: UDP Service Startup on %.20s: %d.", ip.c_str(), port);
  if (l.udpThread.Joinable()) StopUDPService(pcs);
  const int code = OpenListener(l.udpSocket, SOCK_DGRAM, ip, port);
  if (code != 0) return code;
  l.udpPort.store(l.udpSocket.Port());
  TracePrintf(0, "PCS: Bind UDP listen port OK %.16s: %d.", ip.c_str(), l.udpPort.load());
  if (!StartWorkers(pcs)) {
    TracePrintf(0, "PCS: Application Error:  Cannot create UDP listen thread.");
    l.udpSocket.Close();
    return -1;
  }
  l.udpListening.store(1);
  if (!l.udpThread.Start("PCS UDP Listen", [&pcs, ip](platform::StoppableThread::Control&) {
        UDPListenThread(pcs, ip);
      })) {
    TracePrintf(0, "PCS: Application Error:  Cannot create UDP listen thread.");
    l.udpSocket.Close();
    l.udpListening.store(0);
    return -1;
  }
  return 0;
}

void StopListening(PCSProtocol& pcs) {
  TracePrintf(0, "PCS: Stop TCP Listening.");
  StopTCPService(pcs);
  TracePrintf(0, "PCS: Stop UDP Listening.");
  StopUDPService(pcs);
}

void StopTCPService(PCSProtocol& pcs) {
  PCSListeners& l = pcs.Listeners();
  TracePrintf(0, "PCS: Stop TCP Service.");
  Wake(l);
  l.tcpThread.Stop();
  // The workers end before the socket closes: a UDP reply goes out from
  // it, and no request of a stopped listener is left waiting.
  StopWorkers(l);
  l.tcpSocket.Close();
  l.tcpListening.store(0);
}

void StopUDPService(PCSProtocol& pcs) {
  PCSListeners& l = pcs.Listeners();
  TracePrintf(0, "PCS: Stop UDP Service.");
  Wake(l);
  l.udpThread.Stop();
  // The workers end before the socket closes: a UDP reply goes out from
  // it, and no request of a stopped listener is left waiting.
  StopWorkers(l);
  l.udpSocket.Close();
  l.udpListening.store(0);
}

int VerifySenderUDP(const std::uint8_t* datagram, int length, int& selector) {
  if (datagram == nullptr || length < static_cast<int>(kCommHeaderSize)) return -1;
  CommHeader header;
  ReadCommHeader(datagram, static_cast<std::size_t>(length), header);
  selector = header.CipherSelector();
  if (strncasecmp(reinterpret_cast<const char*>(datagram), kCommMagic, 6) != 0) {
    TracePrintf(0, "PCS: Error! Bad preamble.");
    return -1;
  }
  const int total = FrameTotalLength(datagram, static_cast<std::size_t>(length));
  if (total < 0 || total != length) {
    TracePrintf(0, "PCS: Error! Bad Data from Client");
    return -1;
  }
  return total;
}
