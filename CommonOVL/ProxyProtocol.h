#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CommonOVL/ProxyFrames.h"
#include "CommonOVL/ProxyIP.h"
#include "platform/Clock.h"
#include "platform/ClockSetter.h"
#include "platform/SteadyClock.h"

class Crypt;

// How long each step of an exchange may wait, in ms: the connect, each send,
// the first byte of a connect reply, each further read. Tests shorten them.
struct ProxyTimings {
  int connectMs = 15000;
  int sendMs = 15000;
  int replyMs = 30000;
  int readMs = 15000;
};

// What the proxy reads the world through; every part must outlive it.
struct ProxyEnvironment {
  ProxyResolver resolver = ResolveHostIPv4;
  const platform::Clock* clock = &platform::SystemClock();
  // The waits' time limits (ProxyTimings) run on it.
  platform::SteadyClock* steadyClock = &platform::RealSteadyClock();
  platform::ClockSetter* clockSetter = &platform::SystemClockSetter();
  ProxyTimings timings;
};

// One connect exchange's extras: the request payload for a link port (at
// most 256 bytes; none for other ports), where a reply block for the
// request link goes, and a descriptor that ends every wait of the exchange
// at once when it becomes readable (-1: none).
struct ProxyExchange {
  const std::uint8_t* payload = nullptr;
  std::size_t payloadLength = 0;
  ProxyReplyBlock reply;  // filled when `replied` is set
  bool replied = false;
  int cancelFd = -1;
};

// The address 1.0.0.0 (network byte order): "choose a redirector".
std::uint32_t RedirectorMarker();

// The redirector proxy: builds and checks the frames, makes connect
// exchanges through one of three redirectors on the web port, and sends
// and receives data frames on a connected socket.
//
// Threads: any number of callers at once, each on its own socket (a socket
// shared by several senders needs the caller's own send lock). cipherLock_
// guards cipherType_ and crypt_; the cipher switches to type 3 once, at the
// first connect, and is never replaced afterwards. ProxyIP has its own lock.
class ProxyProtocol {
 public:
  // `proxyKey` is the installation's 128 bytes of proxy key material; it is
  // copied and never traced. Reads the redirector settings once.
  explicit ProxyProtocol(const std::array<unsigned char, 128>& proxyKey,
                         ProxyEnvironment environment = {});
  ~ProxyProtocol();
  ProxyProtocol(const ProxyProtocol&) = delete;
  ProxyProtocol& operator=(const ProxyProtocol&) = delete;

  // Connects `socket` (a fresh TCP socket, blocking or not; left in the mode
  // it came in) for `port`. A port that is not proxied gets a plain connect
  // to address:port (0 or -1). Otherwise the connection goes to the web port
  // of `address`, or of a chosen redirector when `address` is
  // RedirectorMarker(), and carries a connect request naming `port`. Returns
  // 0 when the redirector accepted, else -2001..-2011 or -1 (ProxyFrames.h);
  // -2010 counts as the redirector reached; any other failure is the
  // redirector's (ProxyIP::ReportFailure), except one that the exchange's
  // cancel descriptor ended: a stop of the caller leaves the redirector as
  // it was. A kind-3 reply on a link port fills exchange->reply. The socket
  // stays open and is the caller's.
  int Connect(int socket, std::uint32_t address, std::uint16_t port,
              ProxyExchange* exchange = nullptr);

  // Sends one data frame (kind 1: a time stamp and at most 1454 bytes of
  // data; returns the data length) or keep-alive (kind 2: no payload;
  // returns 14), unenciphered, each send call after a wait for
  // writability. -1 on any failure.
  int Send(int socket, const std::uint8_t* data, std::size_t length, std::uint16_t kind,
           int cancelFd = -1);

  // Receives the next data frame into buffer[size], skipping keep-alives,
  // and returns its data length (without time stamp and pad); 0 when the
  // peer closed; -1 for a failure, a wait that ran out, a wrong magic, or a
  // length that does not fit: above 1460, above `size`, below 6 plus the pad
  // count, or an enciphered part not a multiple of 16. Without `noWait`
  // each read waits at most the read time; with it, until data, the
  // peer's close, a shutdown of the socket or `cancelFd`.
  int Recv(int socket, std::uint8_t* buffer, std::size_t size, bool noWait, int cancelFd = -1);

  // Builds a connect request for `port` with `payload` into out[capacity].
  // Returns its length, or -1 when the payload is above 256 bytes, it does
  // not fit or the cipher refuses.
  int BuildConnectRequest(std::uint16_t port, const std::uint8_t* payload, std::size_t length,
                          std::uint8_t* out, std::size_t capacity);
  // Checks a whole connect reply frame[length] (deciphered in place) and
  // acts on it: its time stamp and, for a kind-3 reply on a link port, the
  // block for the request link. Returns 0, -2002..-2010 or -1.
  int ParseConnectReply(std::uint8_t* frame, std::size_t length, ProxyExchange* exchange);
  // Whether a UTC time stamp is more than 9 seconds away from the clock.
  bool IsClockOff(const std::uint8_t* stamp) const;

  int CipherType() const;
  ProxyIP& IP() { return ip_; }

 private:
  // Switches to cipher type 3 on the first call; returns the cipher (null
  // when none could be made).
  std::shared_ptr<const Crypt> EnsureCipher();
  std::shared_ptr<const Crypt> CurrentCipher() const;
  int CheckReplyAndSetTime(std::uint8_t* frame, std::size_t length, std::uint16_t kind,
                           std::size_t pad);
  void CheckClock(const std::uint8_t* stamp);
  int Exchange(int socket, const RedirectorChoice& target, std::uint16_t port,
               ProxyExchange& exchange);

  const std::array<unsigned char, 128> key_;
  const ProxyEnvironment env_;
  ProxyIP ip_;
  mutable std::mutex cipherLock_;
  int cipherType_ = 2;
  std::shared_ptr<const Crypt> crypt_;
};
