#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/InstallSettings.h"
#include "platform/ListeningSocket.h"
#include "platform/WakeFd.h"

// A redirector on 127.0.0.1 for tests, written from the proxy's wire
// format: it reads each connect request, deciphers and checks it, and
// answers as its script says. A connect that names the session port and is
// accepted stays open as a session the test takes over; one answered
// kSilent stays open unanswered until the redirector ends.
namespace testsupport {

// One connect request as it arrived.
struct ConnectRequest {
  std::vector<std::uint8_t> raw;    // the frame as received
  std::vector<std::uint8_t> plain;  // bytes 20.. deciphered (CRC and pad included)
  std::uint16_t kind = 0, pad = 0, length = 0, port = 0;
  bool crcOk = false;
  std::uint16_t identity[3] = {};
  std::vector<std::uint8_t> payload;  // the request-link packet, if any
};

// How the redirector answers one request.
enum class ReplyMode { kNormal, kBadMagic, kRefused, kBadCrc, kPortReached, kCloseMidReply,
                       kSilent, kLyingPayloadLength };
struct ConnectReply {
  ReplyMode mode = ReplyMode::kNormal;
  std::uint16_t replyKind = 0xFFFF;   // 3 with a payload: a block for the request link
  std::vector<std::uint8_t> payload;  // at most 256 bytes
  int clockOffsetSeconds = 0;         // the reply's time against the real clock
};

class FakeRedirector {
 public:
  using Script = std::function<ConnectReply(const ConnectRequest&)>;
  // Listens on 127.0.0.1 on a free port; `key` deciphers and enciphers
  // the connect records (the installation's proxy key, with the cipher key
  // material of the test set before). Without a script every request gets
  // a normal reply.
  explicit FakeRedirector(Script script = {});
  ~FakeRedirector();
  FakeRedirector(const FakeRedirector&) = delete;
  FakeRedirector& operator=(const FakeRedirector&) = delete;

  int Port() const { return port_; }
  void SetScript(Script script);
  // The requests so far, oldest first.
  std::vector<ConnectRequest> Requests() const;
  std::size_t RequestCount() const;
  // Waits for an accepted session and hands its socket over (the caller
  // closes it); -1 when none came within the wait limit.
  int TakeSession();

 private:
  void Serve();
  void Handle(int fd);

  platform::ListeningSocket listener_;
  platform::WakeFd stop_;
  int port_ = 0;
  mutable std::mutex mutex_;  // guards script_, requests_, sessions_, silent_
  Script script_;
  std::vector<ConnectRequest> requests_;
  std::deque<int> sessions_;
  std::vector<int> silent_;  // the connections answered kSilent, held open unanswered
  std::thread thread_;
};

// The session side of a taken session socket: data frames (kind 1, plain,
// a 6-byte time stamp before the data) and keep-alives.
bool SendDataFrame(int fd, const std::vector<std::uint8_t>& data);
bool SendKeepAliveFrame(int fd);
// The next frame's kind word and data (without header and time stamp);
// false when none arrived within the wait limit. Keep-alives are returned
// as well (with no data).
bool ReadFrame(int fd, std::uint16_t& kind, std::vector<std::uint8_t>& data,
               std::size_t* frameSize = nullptr);
// The next data frame, skipping keep-alives.
bool ReadDataFrame(int fd, std::vector<std::uint8_t>& data, std::size_t* frameSize = nullptr);

}  // namespace testsupport
