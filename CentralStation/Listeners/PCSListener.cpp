#include "CentralStation/Listeners/PCSListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/SocketHelpers.h"
#include "foundation/Trace.h"

namespace {

constexpr char kRule[] = "--------------------";
constexpr int kSendRetryBudget = 10;

// Waits up to timeoutMs (-1: no limit) for `socket` to be readable. 1 when
// readable, 0 on time-out, -1 when woken for a stop or the wait failed.
int WaitReadable(int socket, int timeoutMs, int wakeFd) {
  pollfd p[2] = {{socket, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int count = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    const int r = ::poll(p, count, timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (count == 2 && p[1].revents != 0) return -1;
    return 1;
  }
}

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
  if (type == SOCK_STREAM && !socket.Listen(SOMAXCONN)) return kStartPortInUse;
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

// Sends the whole reply; false (traced) when a send fails or stays blocked.
bool SendReply(int socket, const std::uint8_t* data, int length, bool voice) {
  int sent = 0;
  int budget = 0;
  while (sent < length) {
    const ssize_t n = ::send(socket, data + sent, static_cast<std::size_t>(length - sent),
                             MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<int>(n);
      TracePrintf(0, "PCS: TCP Send %d Response bytes OK on %d", static_cast<int>(n), socket);
      budget = voice ? 0 : kSendRetryBudget;
      continue;
    }
    const int err = n < 0 ? errno : 0;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
      if (budget > 0) {
        --budget;
        ::usleep(1000);
        continue;
      }
      TracePrintf(0, "PCS: TCP Send Response blocking %d", socket);
      TracePrintf(0, "PCS: TCP Send Response bytes Timedout Err: %lu on %d",
                  static_cast<unsigned long>(err), socket);
      return false;
    }
    if (n < 0 && err == EINTR) continue;
    TracePrintf(0, "PCS: TCP Send Response bytes Err: %lu on %d", static_cast<unsigned long>(err),
                socket);
    return false;
  }
  return true;
}

void TraceConnection(const char* what, int socket) {
  IPConnectionInfo info{};
  GetIPConnectionInfo(socket, &info);
  TracePrintf(0, "%s", kRule);
  TracePrintf(0, "PCS: TCP sock %d %s on %.20s from %.20s:%d", socket, what, info.localIP,
              info.peerIP, info.peerPort);
}

// The accepted client list: at most kMaxListenSockets sockets with the
// listening socket; polled together with the wake-up descriptor.
void TCPListenThread(PCSProtocol& pcs) {
  PCSListeners& l = pcs.Listeners();
  const int listenSocket = l.tcpSocket.Fd();
  TracePrintf(0, "PCS: TCP Listening with socket %d.", listenSocket);
  std::vector<int> clients;
  bool refusing = false;
  std::vector<pollfd> fds;
  while (!l.stop.load()) {
    fds.clear();
    fds.push_back({l.wakeFd.Fd(), POLLIN, 0});
    fds.push_back({listenSocket, POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    const int setSize = static_cast<int>(fds.size()) - 1;
    l.pollSetSize.store(setSize);
    if (setSize > l.maxPollSetSize.load()) l.maxPollSetSize.store(setSize);
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      TracePrintf(0, "PCS: Error! Socket (Select) %lu Sleep and Retry.",
                  static_cast<unsigned long>(errno));
      if (l.wakeFd.WaitFor(500)) break;
      continue;
    }
    if (fds[0].revents != 0) break;
    for (std::size_t i = 1; i < fds.size() && !l.stop.load(); ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].revents & POLLNVAL) {
        TracePrintf(0, "PCS: Clear Invalid socket.");
        for (int c : clients) l.openConnections.fetch_sub(1), ::close(c);
        clients.clear();
        break;
      }
      if (i >= 2) {
        int client = fds[i].fd;
        clients.erase(std::find(clients.begin(), clients.end(), client));
        TraceConnection("existing connection", client);
        HandleTCPClient(pcs, client);
        continue;
      }
      int client = l.tcpSocket.TryAccept(SOCK_NONBLOCK);
      if (client < 0) {
        if (errno != EAGAIN && errno != EINTR) {
          TracePrintf(0, "PCS: Error! Socket Instance (accept) Network Error %lu!",
                      static_cast<unsigned long>(errno));
        }
        continue;
      }
      l.openConnections.fetch_add(1);
      TraceConnection("Accept new connection", client);
      int one = 1;
      linger off{0, 0};
      ::setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      ::setsockopt(client, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
      if (!pcs.IsReady()) {
        if (!refusing) TracePrintf(0, "PCS: Error! CSReady() or Automation Failure ");
        refusing = true;
        CloseClient(l, client);
        if (l.wakeFd.WaitFor(10)) break;
        if (!pcs.IsReady() && l.wakeFd.WaitFor(50)) break;
        continue;
      }
      if (refusing) TracePrintf(0, "PCS: Info CSReady() OK - Resume Accepting Clients");
      refusing = false;
      if (static_cast<int>(clients.size()) + 1 >= kMaxListenSockets) {
        // No room in the poll set: a client that can never be served is
        // closed rather than left open.
        CloseClient(l, client);
        continue;
      }
      clients.push_back(client);
      CountClientRequest(l);
    }
  }
  for (int c : clients) {
    ::close(c);
    l.openConnections.fetch_sub(1);
  }
  l.tcpListening.store(0);
}

void UDPListenThread(PCSProtocol& pcs, std::string localIP) {
  PCSListeners& l = pcs.Listeners();
  const int s = l.udpSocket.Fd();
  std::uint8_t buffer[kCommBufferSize];
  bool refusing = false;
  while (!l.stop.load()) {
    const int r = WaitReadable(s, -1, l.wakeFd.Fd());
    if (r < 0) {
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
    TracePrintf(0, "%s", kRule);
    IPConnectionInfo info{};
    info.connectionKind = kConnectionUdp;
    info.socket = -1;
    std::snprintf(info.localIP, sizeof info.localIP, "%.15s", localIP.c_str());
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const ssize_t n = ::recvfrom(s, buffer, kCommMaxMessage, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&peer), &peerLength);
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
    FillPeerAddress(peer, &info);
    TracePrintf(0, "%s", kRule);
    TracePrintf(0, "PCS: UDP RecvFrom new connection on %s from %.16s:%d", info.localIP,
                info.peerIP, info.peerPort);
    int selector = 0;
    const int length = static_cast<int>(n);
    if (VerifySenderUDP(buffer, length, selector) < 0) {
      TracePrintf(0, "PCS: Recv invalid data from UDP %.16s.", info.peerIP);
      continue;
    }
    bool send = false;
    std::uint8_t ack[kAckCopySize] = {};
    int extra = 0;
    const int reply = HandleRecvData(pcs, info, buffer, length, selector, send, ack, extra);
    if (reply <= 0) {
      TracePrintf(0, "PCS: HandleRecvData has 0 bytes to send to UDP %.16s.", info.peerIP);
      continue;
    }
    if (::sendto(s, buffer, static_cast<std::size_t>(reply), 0,
                 reinterpret_cast<sockaddr*>(&peer), peerLength) < 0) {
      TracePrintf(0, "PCS: Error! UDP Socket Instance (sendto) %lu",
                  static_cast<unsigned long>(errno));
      continue;
    }
    TracePrintf(0, "PCS: Send %d bytes to UDP %.16s.", reply, info.peerIP);
    if (extra & kAckExtraVoiceEvent) pcs.RaiseVoiceEvent(ack, buffer + kCommMacOffset);
  }
  l.udpListening.store(0);
}

void JoinThread(std::thread& t) {
  if (t.joinable()) t.join();
}

void Wake(PCSListeners& l) {
  l.stop.store(true);
  l.wakeFd.Set();
}

void ClearWake(PCSListeners& l) {
  l.wakeFd.Clear();
  l.stop.store(false);
}

}  // namespace

PCSListeners::~PCSListeners() {
  Wake(*this);
  JoinThread(tcpThread);
  JoinThread(udpThread);
}

int StartListenService(PCSProtocol& pcs, const std::string& ip, int port) {
  PCSListeners& l = pcs.Listeners();
  if (l.tcpThread.joinable() || l.udpThread.joinable()) StopListening(pcs);
  ClearWake(l);
  TracePrintf(0, "PCS: Listen Service Startup on %.16s: %d.", ip.c_str(), port);
  int code = StartTCPService(pcs, ip, port);
  if (code == 0 && (pcs.GetListenerOptions() & 2) != 0) {
    // Both listeners share the port; an ephemeral TCP port is reused for UDP.
    code = StartUDPService(pcs, ip, port == 0 ? l.BoundTcpPort() : port);
  }
  return code;
}

int StartTCPService(PCSProtocol& pcs, const std::string& ip, int port) {
  PCSListeners& l = pcs.Listeners();
  TracePrintf(0, "PCS: TCP Service Startup on %.20s: %d.", ip.c_str(), port);
  if (l.tcpThread.joinable()) StopTCPService(pcs);
  const int code = OpenListener(l.tcpSocket, SOCK_STREAM, ip, port);
  if (code != 0) return code;
  l.tcpPort.store(l.tcpSocket.Port());
  TracePrintf(0, "PCS: Bind TCP listen port OK %.20s: %d.", ip.c_str(), l.tcpPort.load());
  // Listening from here on: the socket already queues connections.
  l.tcpListening.store(1);
  try {
    l.tcpThread = std::thread(TCPListenThread, std::ref(pcs));
  } catch (...) {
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
  if (l.udpThread.joinable()) StopUDPService(pcs);
  const int code = OpenListener(l.udpSocket, SOCK_DGRAM, ip, port);
  if (code != 0) return code;
  l.udpPort.store(l.udpSocket.Port());
  TracePrintf(0, "PCS: Bind UDP listen port OK %.16s: %d.", ip.c_str(), l.udpPort.load());
  l.udpListening.store(1);
  try {
    l.udpThread = std::thread(UDPListenThread, std::ref(pcs), ip);
  } catch (...) {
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
  JoinThread(l.tcpThread);
  l.tcpSocket.Close();
  l.tcpListening.store(0);
}

void StopUDPService(PCSProtocol& pcs) {
  PCSListeners& l = pcs.Listeners();
  TracePrintf(0, "PCS: Stop UDP Service.");
  Wake(l);
  JoinThread(l.udpThread);
  l.udpSocket.Close();
  l.udpListening.store(0);
}

int VerifySenderTCP(int socket, std::uint8_t* buffer, int& selector, int timeoutMs, int wakeFd) {
  int got = 0;
  int budget = 0;
  while (got < static_cast<int>(kCommHeaderSize)) {
    const ssize_t n = ::recv(socket, buffer + got, kCommHeaderSize - got, 0);
    if (n > 0) {
      got += static_cast<int>(n);
      budget = kSendRetryBudget;
      continue;
    }
    if (n == 0) {
      TracePrintf(0, "PCS: Error! VerifySenderTCP Recv zero bytes.");
      return -1;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      TracePrintf(0, "PCS: Error! VerifySenderTCP Recv socket error. Socket %d", socket);
      return -1;
    }
    TracePrintf(0, "PCS: Error! VerifySenderTCP Recv socket Blocking");
    if (budget == 0) {
      TracePrintf(0, "PCS: Error! VerifySenderTCP Recv blocking error %lu",
                  static_cast<unsigned long>(errno));
      return -1;
    }
    --budget;
    ::usleep(1000);
  }
  TracePrintf(0, "PCS: TCP recvd %d header bytes", got);
  CommHeader header;
  ReadCommHeader(buffer, kCommHeaderSize, header);
  selector = header.CipherSelector();
  TracePrintf(0, "PCS: Client datalenth: %d, total datalen: %d", header.lengthWord & kLengthMask,
              static_cast<int>(header.TotalLength()));
  if (strncasecmp(reinterpret_cast<const char*>(buffer), kCommMagic, 6) != 0) {
    TracePrintf(0, "PCS: Error! Bad preamble.");
    return -1;
  }
  const int total = FrameTotalLength(buffer, kCommHeaderSize);
  if (total < 0) {
    TracePrintf(0, "PCS: Error! Bad Data from Client");
    return -1;
  }
  while (got < total) {
    const int w = WaitReadable(socket, timeoutMs, wakeFd);
    if (w <= 0) {
      TracePrintf(0, "PCS:VerifySenderTCP Error! Socket Error (read select)");
      return -1;
    }
    const ssize_t n = ::recv(socket, buffer + got, static_cast<std::size_t>(total - got), 0);
    if (n > 0) {
      got += static_cast<int>(n);
      continue;
    }
    if (n == 0) {
      TracePrintf(0, "PCS:VerifySenderTCP Error! Read BuffLen = 0");
      return -1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    TracePrintf(0, "PCS: Error! Socket Read");
    return -1;
  }
  TracePrintf(0, "PCS: TCP recvd %d data bytes", got);
  return got;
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

void HandleTCPClient(PCSProtocol& pcs, int socket) {
  PCSListeners& l = pcs.Listeners();
  IPConnectionInfo info{};
  GetIPConnectionInfo(socket, &info);
  info.connectionKind = kConnectionTcp;
  info.socket = socket;
  std::uint8_t buffer[kCommBufferSize];
  int selector = 0;
  const int length =
      VerifySenderTCP(socket, buffer, selector, pcs.ReadTimeoutMs(), l.wakeFd.Fd());
  if (length < 0) {
    CloseClient(l, socket);
    return;
  }
  bool send = false;
  std::uint8_t ack[kAckCopySize] = {};
  int extra = 0;
  const int reply = HandleRecvData(pcs, info, buffer, length, selector, send, ack, extra);
  if (reply < 0) {
    TracePrintf(0, "PCS: HandleRecvData returned error.");
    CloseClient(l, socket);
  } else if (send) {
    // The socket is touched only while it is still ours: a held reply's
    // socket belongs to its alarm record.
    if (extra & kAckExtraResetConnection) {
      linger reset{1, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    bool sent = true;
    if (reply == 0) {
      TracePrintf(0, "PCS: HandleRecvData has 0 bytes to send to TCP.");
    } else {
      sent = SendReply(socket, buffer, reply, (extra & kAckExtraResetConnection) != 0);
    }
    CloseClient(l, socket);
    if (sent && reply > 0 && (extra & kAckExtraVoiceEvent)) {
      pcs.RaiseVoiceEvent(ack, buffer + kCommMacOffset);
    }
  }
  TracePrintf(0, "%s", kRule);
}
