#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/SteadyClock.h"

// The status client's socket side. It holds no connection between calls:
// each exchange opens, uses and closes its own socket, so exchanges on
// several threads may run at once.
//
// Threads: every call may come from any thread; the socket calls each on
// its own socket. A setting changed during an exchange applies from the
// exchange's next step. hostLock_ guards hostIP_.
//
// Every wait and time-out runs on the client's steady clock, and so does
// the look at a stop token every 50 ms of a wait: on a clock that moves by
// hand a set token is seen at the next move.
class TCPClient {
 public:
  static constexpr std::uint16_t kDefaultPort = 1971;
  static constexpr int kDefaultTimeoutSeconds = 10;

  // `clock` must outlive the object.
  explicit TCPClient(platform::SteadyClock& clock = platform::RealSteadyClock()) : clock_(clock) {}
  virtual ~TCPClient() = default;
  TCPClient(const TCPClient&) = delete;
  TCPClient& operator=(const TCPClient&) = delete;

  // Sends one request of `length` bytes and handles its answer. The base
  // does nothing and returns 0.
  virtual int StartSession(int length, const char* data);

  // Seconds each wait for reading or writing may take.
  void SetTimeout(int seconds) { timeoutMs_.store(seconds * 1000); }
  // Stores `port` when it is not 0.
  void SetHostPort(std::uint16_t port);
  // Stores at most 16 characters of the dotted server address.
  void SetHostIP(const char* address);
  std::uint16_t GetHostPort() const { return port_.load(); }

  // Connects a non-blocking TCP socket to the host address and port
  // (platform::Connect), waiting up to the time-out. True with `socket` set
  // once connected; false, with `socket` -1 and nothing left open, when the
  // address does not parse, the connect fails or is still under way at the
  // time-out, or `stop` (when not null) is set while it waits.
  bool Connect2(int& socket, const std::atomic<bool>* stop = nullptr) const;
  // Sends all n bytes. Returns n; -1 for socket -1, a connection that
  // failed or stays unwritable for the time-out, a failed send, or `stop`
  // (when not null) set while it waits.
  int SendBytes2(int n, const char* bytes, int socket,
                 const std::atomic<bool>* stop = nullptr) const;
  // Receives exactly n bytes into bytes[n]. Returns n; -1 when the socket is
  // -1, nothing arrives within the time-out, the peer closes first (a short
  // read), a receive fails, or `stop` (when not null) is set while it waits.
  int RecvBytes2(int n, char* bytes, int socket, const std::atomic<bool>* stop = nullptr) const;
  // Shuts down and closes `socket` when it is not -1; sets it to -1.
  static void Disconnect2(int& socket);

 private:
  // Waits for `events` on `socket` for at most the time-out; true when
  // ready. Gives up (false) once `stop` (when not null) is set.
  bool WaitReady(int socket, short events, const std::atomic<bool>* stop) const;

  platform::SteadyClock& clock_;
  std::atomic<int> timeoutMs_{kDefaultTimeoutSeconds * 1000};
  std::atomic<std::uint16_t> port_{kDefaultPort};
  mutable std::mutex hostLock_;
  char hostIP_[17] = "127.0.0.1";
};
