/*
 * Serves connect requests on a loopback listener from one thread, one connection at a time. Handle
 * reads the 14-byte header and the body, deciphers the body with the proxy key and checks its CRC.
 * It records the request under mutex_, asks the script for a reply and sends a frame built by
 * BuildReply. It then keeps the socket as a session, holds it silent, or closes it. The free
 * functions at the end speak the plain data and keep-alive frames over a session the test has
 * taken.
 */
#include "tests/support/FakeRedirector.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "CommonOVLCrypto/Crypt.h"
#include "foundation/Crc16.h"
#include "tests/support/InstallConf.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {
namespace {

// Each wait for more bytes gives up after 10 seconds.
constexpr int kIoWaitMs = 10000;
// Requests for a port in this range are closed after their reply, even a normal one, instead of
// being kept as sessions.
constexpr std::uint16_t kLinkPortFirst = 40568, kLinkPortLast = 40823;

// Little-endian: bytes 0x34, 0x12 give 0x1234.
std::uint16_t LE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void PutLE16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x) {
  v[at] = static_cast<std::uint8_t>(x);
  v[at + 1] = static_cast<std::uint8_t>(x >> 8);
}

// Loops over partial reads; false on a wait timeout, an error or the peer closing (recv returns
// 0).
bool ReadAll(int fd, std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kIoWaitMs) <= 0) return false;
    const ssize_t r = recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool SendBytes(int fd, const std::vector<std::uint8_t>& bytes) {
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send counts as a failure.
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void PutMagic(std::vector<std::uint8_t>& v, const char* magic) {
  // Copies exactly six bytes with no terminator.
  std::memcpy(v.data(), magic, 6);
}

// Made once, from the pattern installation's proxy key, and shared by Handle and BuildReply.
const Crypt& ProxyCipher() {
  static const InstallSettings settings = PatternInstallSettings();
  static const Crypt crypt(settings.proxyKey.data(), nullptr, nullptr, kCryptAesDerived);
  return crypt;
}

// Year as years since 2000 and month from 1: 2024-03-05 gives 24, 3, 5.
void UtcStamp(int offsetSeconds, std::uint8_t* out) {
  const std::time_t t = std::time(nullptr) + offsetSeconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  out[0] = static_cast<std::uint8_t>(tm.tm_year - 100);
  out[1] = static_cast<std::uint8_t>(tm.tm_mon + 1);
  out[2] = static_cast<std::uint8_t>(tm.tm_mday);
  out[3] = static_cast<std::uint8_t>(tm.tm_hour);
  out[4] = static_cast<std::uint8_t>(tm.tm_min);
  out[5] = static_cast<std::uint8_t>(tm.tm_sec);
}

// The plain block has the time stamp at 0, replyKind at 10, the payload length at 26 and the
// payload from 28, followed by a CRC over all of it. The 16 spare bytes leave room for the cipher
// to grow the block. For example, a 4-byte payload gives 34 plain bytes; if they encipher to 48,
// byte 8 holds 0x40 + 14 and the length word holds 54.
std::vector<std::uint8_t> BuildReply(const ConnectRequest& request, const ConnectReply& reply) {
  const std::size_t n = reply.payload.size();
  std::vector<std::uint8_t> plain(28 + n + 2 + 16, 0);
  UtcStamp(reply.clockOffsetSeconds, plain.data());
  PutLE16(plain, 10, reply.replyKind);
  PutLE16(plain, 18, 3);
  // kLyingPayloadLength claims 300 bytes whatever the payload holds.
  PutLE16(plain, 26, reply.mode == ReplyMode::kLyingPayloadLength ? 300 : static_cast<std::uint16_t>(n));
  if (n > 0) std::memcpy(plain.data() + 28, reply.payload.data(), n);
  std::uint16_t crc = CalcCRC16(plain.data(), 28 + n);
  // kBadCrc sends a CRC that cannot match.
  if (reply.mode == ReplyMode::kBadCrc) crc ^= 0x5555;
  PutLE16(plain, 28 + n, crc);
  int length = static_cast<int>(28 + n + 2);
  const int plainLength = length;
  ProxyCipher().Encrypt(plain.data(), plain.data(), length);
  std::vector<std::uint8_t> frame(20 + static_cast<std::size_t>(length), 0);
  PutMagic(frame, reply.mode == ReplyMode::kBadMagic ? "XXXXXX" : "CBKPPR");
  std::uint16_t kind = 0x4005;
  // kRefused sets the top bit of the kind word.
  if (reply.mode == ReplyMode::kRefused) kind |= 0x8000;
  PutLE16(frame, 6, kind);
  PutLE16(frame, 8, static_cast<std::uint16_t>(0x40 + (length - plainLength)));
  PutLE16(frame, 10, static_cast<std::uint16_t>(6 + length));
  // kPortReached puts 0x8000 in place of the requested port.
  PutLE16(frame, 12, reply.mode == ReplyMode::kPortReached ? 0x8000 : request.port);
  std::memcpy(frame.data() + 20, plain.data(), static_cast<std::size_t>(length));
  return frame;
}

}  // namespace

FakeRedirector::FakeRedirector(Script script) : script_(std::move(script)) {
  // Port 0 lets the kernel choose a free port, read back into port_ before the thread starts using
  // the listener.
  listener_.Open(SOCK_STREAM, "127.0.0.1", 0);
  listener_.Listen(8);
  port_ = listener_.Port();
  thread_ = std::thread([this] { Serve(); });
}

FakeRedirector::~FakeRedirector() {
  // Waking stop_ makes Accept return so Serve ends; only after the join are the held sockets
  // closed.
  stop_.Set();
  thread_.join();
  std::lock_guard lock(mutex_);
  for (int fd : sessions_) close(fd);
  for (int fd : silent_) close(fd);
}

void FakeRedirector::SetScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<ConnectRequest> FakeRedirector::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FakeRedirector::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

int FakeRedirector::TakeSession() {
  // Stays -1 if WaitUntil gives up before a session arrives.
  int fd = -1;
  WaitUntil([&] {
    std::lock_guard lock(mutex_);
    if (sessions_.empty()) return false;
    fd = sessions_.front();
    sessions_.pop_front();
    return true;
  });
  return fd;
}

void FakeRedirector::Serve() {
  for (;;) {
    // A negative result, when stopped or on error, ends the loop.
    const int fd = listener_.Accept(stop_, 0);
    if (fd < 0) break;
    Handle(fd);
  }
}

void FakeRedirector::Handle(int fd) {
  ConnectRequest request;
  std::uint8_t header[14];
  if (!ReadAll(fd, header, sizeof header)) {
    close(fd);
    return;
  }
  request.kind = LE16(header + 6);
  request.pad = LE16(header + 8);
  request.length = LE16(header + 10);
  request.port = LE16(header + 12);
  request.raw.assign(header, header + 14);
  // Only the low 13 bits give the body length, so at most 8191 bytes are read.
  std::vector<std::uint8_t> body(request.length & 0x1FFF);
  if (!ReadAll(fd, body.data(), body.size())) {
    close(fd);
    return;
  }
  request.raw.insert(request.raw.end(), body.begin(), body.end());
  // The first six bytes of the body are a time stamp; the rest is the record.
  if (body.size() > 6) {
    request.plain.assign(body.begin() + 6, body.end());
    std::size_t plainLength = request.plain.size();
    // Bit 0x4000 marks an enciphered record; the low six bits of the pad word count the padding
    // bytes trimmed after deciphering.
    if (request.kind & 0x4000) {
      ProxyCipher().Decrypt(request.plain.data(), request.plain.data(),
                            static_cast<int>(plainLength), 0);
      plainLength -= request.pad & 0x3F;
    }
    request.plain.resize(plainLength);
    // 30 is the 28-byte header plus the 2-byte CRC; shorter records keep crcOk false and no
    // identity.
    if (plainLength >= 30) {
      request.crcOk = CalcCRC16(request.plain.data(), plainLength - 2) ==
                      LE16(request.plain.data() + plainLength - 2);
      for (int i = 0; i < 3; ++i) request.identity[i] = LE16(request.plain.data() + 12 + 2 * i);
      const std::size_t n = LE16(request.plain.data() + 26);
      // A payload length running past the record leaves payload empty.
      if (28 + n <= plainLength) {
        request.payload.assign(request.plain.begin() + 28, request.plain.begin() + 28 + static_cast<long>(n));
      }
    }
  }
  // The script is copied under the lock and called outside it, so a script may call Requests or
  // SetScript without deadlocking.
  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    script = script_;
  }
  // Without a script, the default reply is kNormal with replyKind 0xFFFF and no payload.
  const ConnectReply reply = script ? script(request) : ConnectReply{};
  if (reply.mode == ReplyMode::kSilent) {
    // Held open without a word until the redirector ends, while the
    // requests after it are served.
    std::lock_guard lock(mutex_);
    silent_.push_back(fd);
    return;
  }
  std::vector<std::uint8_t> frame = BuildReply(request, reply);
  // Half a frame is sent, and then the socket is closed below.
  if (reply.mode == ReplyMode::kCloseMidReply) frame.resize(frame.size() / 2);
  SendBytes(fd, frame);
  const bool linkPort = request.port >= kLinkPortFirst && request.port <= kLinkPortLast;
  // Only a normal reply to a port outside the link range leaves the socket open as a session for
  // TakeSession.
  if (reply.mode == ReplyMode::kNormal && !linkPort) {
    std::lock_guard lock(mutex_);
    sessions_.push_back(fd);
    return;
  }
  close(fd);
}

// Data frames are not enciphered: kind 1, length 6 + size, a time stamp at 14 and the data from
// 20.
bool SendDataFrame(int fd, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> frame(20 + data.size(), 0);
  PutMagic(frame, "CBKPPR");
  PutLE16(frame, 6, 1);
  PutLE16(frame, 10, static_cast<std::uint16_t>(6 + data.size()));
  UtcStamp(0, frame.data() + 14);
  if (!data.empty()) std::memcpy(frame.data() + 20, data.data(), data.size());
  return SendBytes(fd, frame);
}

bool SendKeepAliveFrame(int fd) {
  // A keep-alive is a bare 14-byte header with kind 2 and length 0.
  std::vector<std::uint8_t> frame(14, 0);
  PutMagic(frame, "CBKPPR");
  PutLE16(frame, 6, 2);
  return SendBytes(fd, frame);
}

bool ReadFrame(int fd, std::uint16_t& kind, std::vector<std::uint8_t>& data,
               std::size_t* frameSize) {
  std::uint8_t header[14];
  // A frame whose first six bytes are not the magic fails like a timeout.
  if (!ReadAll(fd, header, sizeof header) || std::memcmp(header, "CBKPPR", 6) != 0) return false;
  kind = LE16(header + 6);
  const std::size_t length = LE16(header + 10) & 0x1FFF;
  std::vector<std::uint8_t> payload(length);
  if (!ReadAll(fd, payload.data(), length)) return false;
  if (frameSize != nullptr) *frameSize = 14 + length;
  // Drops the six-byte time stamp; a body shorter than six bytes is returned whole.
  data.assign(payload.begin() + (length >= 6 ? 6 : 0), payload.end());
  return true;
}

bool ReadDataFrame(int fd, std::vector<std::uint8_t>& data, std::size_t* frameSize) {
  std::uint16_t kind = 0;
  do {
    if (!ReadFrame(fd, kind, data, frameSize)) return false;
  } while ((kind & 0x0FFF) != 1);
  return true;
}

}  // namespace testsupport
