#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/ListeningSocket.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"
#include "platform/WakeFd.h"

// The control server: a TCP server on "PCSCONTROL_SERVER_IP_" and
// "PCSCONTROL_SERVER_PORT_" through which an outside program adds and
// deletes type-2 session requests. A request is the keyword "SESSION" (any
// case) and 100 bytes, little-endian: request type (2; 1 add, 3 delete),
// MAC (6), 6 bytes not read, lifetime in seconds (4; 0 no expiry), 2 bytes
// not read, 80 bytes of session data that begin with the session number.
// The server never answers; it serves one connection at a time and closes
// it (with a reset) after each request. It takes requests only from the
// addresses of "PCSCONTROL_ALLOW_" (default "127.0.0.1"): a connection from
// any other is closed unread and traced. A request must arrive whole
// within its deadline (15 s from the accept), however its bytes trickle.
//
// One instance per process (Instance()); a second one records nothing and
// starts nothing. The listener thread waits with poll on its socket and a
// wake-up descriptor, so Stop ends it at once, also while it waits for a
// slow client. settingsLock_ guards port_, ip_ and allowedPeers_. Traces go to the trace
// only while the stop flag is clear.
class PcsControlServer {
 public:
  // Engine form: records itself and starts (Start), unless an instance
  // exists. A request's deadline is timed by `clock`, which must outlive
  // the object.
  explicit PcsControlServer(platform::SteadyClock& clock = platform::RealSteadyClock());
  // Passive form (monitor mode, supervisor service) when `passive` is set:
  // records itself and loads the settings, no thread; clear: as the engine
  // form.
  explicit PcsControlServer(bool passive,
                            platform::SteadyClock& clock = platform::RealSteadyClock());
  // Stops the thread; clears the instance pointer when it is this object.
  ~PcsControlServer();
  PcsControlServer(const PcsControlServer&) = delete;
  PcsControlServer& operator=(const PcsControlServer&) = delete;

  static PcsControlServer* Instance();

  // Port, address and allowed peers from the ini file; a port outside
  // 1..65535 becomes 7777 (written back), an empty address "0.0.0.0".
  void LoadConfig();
  // LoadConfig, clears the stop flag and, unless passive, binds the
  // listening socket (platform::ListenAddress of the address, SO_REUSEADDR)
  // and starts the listener thread. Returns 0 (also when passive), 2004 when
  // the port is in use or cannot listen, EADDRNOTAVAIL for an address text
  // that is refused, the bind's errno, or -1 when no socket or thread could
  // be made (the server then stays off).
  int Start();
  // The result of the last Start (0 before any).
  int StartResult() const { return startResult_.load(); }
  // Sets the stop flag, wakes and joins the thread, closes the socket.
  // Returns when the thread has ended.
  void Stop();

  // A port outside 1..65535 or equal to the current one is ignored.
  // Otherwise: passive, stored and written; else stop, store, write, start.
  void SetControlServerPort(int port);
  // Ignored for null, a text equal to the current one once trailing blanks
  // are cut, or an address that is not valid (IsValidIPAddress). Otherwise
  // the server stops (unless passive), stores the first 15 characters,
  // writes them and starts again (unless passive).
  void SetControlServerIP(const char* text);

  int GetPort() const;
  std::string GetIP() const;
  // "PCSCONTROL_ALLOW_" as read, trimmed.
  std::string GetAllowedPeers() const;
  bool IsPassive() const { return passive_; }
  // The port the listening socket is bound to, 0 while not listening.
  int BoundPort() const { return boundPort_.load(); }

  // How long a request may take from the accept until it has arrived whole
  // (15 s by default; tests use short times).
  void SetRequestDeadlineMs(int ms) { requestDeadlineMs_.store(ms); }

 private:
  void Construct(bool passive);
  void ListenLoop();
  void HandleControlRequest(int socket);
  bool PeerAllowed(int socket) const;
  void StopLocked();
  // StartLocked records the result of BindAndStart.
  int StartLocked();
  int BindAndStart();

  platform::SteadyClock& clock_;
  bool passive_ = false;
  bool owner_ = false;  // this object is the recorded instance

  // Serialises Start, Stop and the setters.
  std::mutex controlLock_;
  mutable std::mutex settingsLock_;
  std::uint16_t port_ = 7777;
  std::string ip_ = "0.0.0.0";
  std::string allowedPeers_ = "127.0.0.1";

  std::atomic<bool> stop_{true};
  std::atomic<int> requestDeadlineMs_{15000};
  std::atomic<int> startResult_{0};
  std::atomic<int> boundPort_{0};
  platform::ListeningSocket listener_;
  platform::WakeFd wake_;
  platform::StoppableThread thread_;  // stops on stop_ and wake_
};
