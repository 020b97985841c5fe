#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "CentralStation/Listeners/KeptReplies.h"
#include "CentralStation/Listeners/RequestWorkers.h"
#include "platform/ListeningSocket.h"
#include "platform/StoppableThread.h"
#include "platform/WakeFd.h"

class PCSProtocol;

// The communicator listeners: a TCP listener thread that accepts clients and
// reads every client's request a piece at a time in one poll loop, and in
// direct mode 1 a UDP listener thread on the same port. A whole request
// goes to the request workers, which handle requests side by side (requests
// of one MAC one after another), reply and close. Each listener waits with
// poll() on its sockets and on one wake-up descriptor, so a stop ends every
// wait at once.

inline constexpr int kMaxListenSockets = 10000;  // the listening socket and its clients
inline constexpr int kStartPortInUse = 2004;
// Descriptors kept free of client connections for the rest of the process
// (database connections, files, the automation and status links).
inline constexpr int kReservedDescriptors = 128;
// The workers that handle requests; each takes a database connection of its
// own while it handles one.
inline constexpr int kRequestWorkers = 16;
// How long accepting pauses after an accept failed (out of descriptors).
inline constexpr int kAcceptPauseMs = 100;

// The listeners' state: threads, sockets, listening flags, the request
// workers and the counters of the metrics window. Every field is an atomic,
// locks itself (the workers) or is touched only by the thread that starts
// and stops the listeners (the engine-control or setter thread, never two
// at once).
class PCSListeners {
 public:
  PCSListeners() = default;
  ~PCSListeners();  // joins running threads (the owner stops them first)
  PCSListeners(const PCSListeners&) = delete;
  PCSListeners& operator=(const PCSListeners&) = delete;

  int TcpListening() const { return tcpListening.load(); }
  int UdpListening() const { return udpListening.load(); }
  // The port the running listeners are bound to (the real one for port 0).
  int BoundTcpPort() const { return tcpPort.load(); }
  int BoundUdpPort() const { return udpPort.load(); }

  std::atomic<int> tcpListening{0};
  std::atomic<int> udpListening{0};
  std::atomic<int> tcpPort{0};
  std::atomic<int> udpPort{0};
  std::atomic<bool> stop{true};
  // Metrics: client requests (while SHOW_METRIC_ is on), open client
  // connections, sockets in the current poll set and the largest set.
  std::atomic<int> clientRequests{0};
  std::atomic<int> openConnections{0};
  std::atomic<int> pollSetSize{0};
  std::atomic<int> maxPollSetSize{0};

  platform::WakeFd wakeFd;  // set while a stop is asked
  platform::ListeningSocket tcpSocket;
  platform::ListeningSocket udpSocket;
  // Both stop on the shared flag and wake-up descriptor above, which a
  // stop of either listener sets.
  platform::StoppableThread tcpThread;
  platform::StoppableThread udpThread;
  // Started with the first listener, stopped with each listener's stop
  // before its socket is closed; the kept replies start before the workers
  // and stop after them.
  RequestWorkers workers;
  KeptReplies keptReplies;
};

// Clears the stop flag and starts the TCP listener, and the UDP listener
// when the listener options have bit 1, on `ip` (platform::ListenAddress:
// "" or "0.0.0.0" every address, "localhost"/"loopback" 127.0.0.1) and
// `port` (0: an ephemeral port, for tests). Returns 0, kStartPortInUse when
// a port is taken, EADDRNOTAVAIL for an address text that is refused,
// another bind error's errno, or -1 when a socket or thread could not be
// made. A listener that failed is not running.
int StartListenService(PCSProtocol& pcs, const std::string& ip, int port);
int StartTCPService(PCSProtocol& pcs, const std::string& ip, int port);
int StartUDPService(PCSProtocol& pcs, const std::string& ip, int port);
// Stops both listeners: sets the stop flag, wakes and joins the threads,
// lets the workers finish the requests they handle (requests not yet
// started are closed without reply), closes the listening sockets and every
// client socket still being read.
void StopListening(PCSProtocol& pcs);
void StopTCPService(PCSProtocol& pcs);
void StopUDPService(PCSProtocol& pcs);

// The framing check of a datagram of `length` bytes: magic, selector,
// announced total of at most 1500 equal to `length`. Returns the total or -1.
int VerifySenderUDP(const std::uint8_t* datagram, int length, int& selector);
