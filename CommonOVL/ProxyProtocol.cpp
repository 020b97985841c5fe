/*
 * Client side of the redirector proxy. Connect either connects directly to a port that is not
 * proxied, or connects to a redirector's web port, sends a connect request and parses the reply.
 * After an exchange it reports success or failure to ProxyIP. Send and Recv then frame data on the
 * connected socket. The AES cipher is created on demand by EnsureCipher under cipherLock_ and
 * handed out as a shared_ptr, so a frame being handled keeps its cipher if it is replaced. A reply
 * passes checks of magic, length, refusal bit, decryption, CRC and payload bounds before its time
 * stamp may reset the PC clock.
 */
#include "CommonOVL/ProxyProtocol.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "CommonOVL/ProxySocket.h"
#include "CommonOVLCrypto/Crypt.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Crc16.h"
#include "foundation/MessageHelpers.h"
#include "foundation/Network.h"
#include "foundation/TimeStamp.h"
#include "foundation/Trace.h"
#include "platform/ClientSocket.h"
#include "platform/SocketWait.h"

namespace {

constexpr std::uint16_t kDefaultWebPort = 443;
constexpr std::uint16_t kRecordConstant = 3;
constexpr std::uint16_t kClientVersion[3] = {2, 0, 55};  // "2.0.55"
constexpr std::uint16_t kRequestReplyKind = 0xFFFF;
constexpr std::uint16_t kReplyKindLinkBlock = 3;
constexpr std::uint16_t kReplyKindLast = 5;
constexpr long long kClockSlackSeconds = 9;
constexpr std::size_t kRequestCapacity = 512;
constexpr std::size_t kAesBlock = 16;

// Up to four hexadecimal digits at the start of `text`; 0 without any.
std::uint16_t LeadingHexWord(const char* text) {
  // Reads at most four digits, so the value fits 16 bits. For example, "1A2Fx" gives 0x1A2F,
  // "12345" gives 0x1234, and a text with no leading hex digit gives 0.
  std::uint16_t value = 0;
  for (int i = 0; i < 4 && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    value = static_cast<std::uint16_t>(value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10));
  }
  return value;
}

// SERVICETYPE_, SUBID_ and CSID_ as read on every request: all 0xFFFF while
// CSID_ is "FFFF".
void ReadIdentityWords(std::uint16_t words[3]) {
  // A fresh ConfigFile on every call, so changed settings show up in the next request.
  const ConfigFile config;
  const char* keys[3] = {kKeyServiceType, kKeySubId, kKeyCsId};
  char texts[3][kSizeServiceId] = {};
  for (int i = 0; i < 3; ++i) {
    config.ReadString(keys[i], texts[i], sizeof texts[i], kDefaultServiceId, nullptr);
  }
  // Only CSID_ decides. When it equals the default text, all three words become 0xFFFF, whatever
  // the other two settings hold.
  const bool unset = std::strcmp(texts[2], kDefaultServiceId) == 0;
  for (int i = 0; i < 3; ++i) words[i] = unset ? 0xFFFF : LeadingHexWord(texts[i]);
}

std::uint32_t MonotonicTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds are truncated to 32 bits and wrap; only this value goes into the record.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(ts.tv_nsec / 1000000));
}

std::uint16_t WebPort() {
  // Redirectors are reached on the network's web port, or on 443 when there is no gpNetwork.
  return gpNetwork != nullptr ? gpNetwork->GetWebPort() : kDefaultWebPort;
}

// The pad count a frame header gives under `cipherType`.
std::size_t PadCount(int cipherType, const std::uint8_t* header) {
  // For Blowfish the pad count is the top 3 bits of the length word; for the AES type it is the
  // low 6 bits of the pad field. Any other cipher type has no pad.
  if (cipherType == kCryptBlowfish) return GetLE16(header + 10) >> 13;
  if (cipherType == kCryptAesDerived) return header[8] & kProxyAesPadMask;
  return 0;
}

// Seconds since 1970 of a UTC time stamp (year - 2000 first).
long long StampSeconds(const std::uint8_t* stamp) {
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so a stamp of year 24, month 3 gives 124 and 2.
  // timegm reads the fields as UTC.
  tm.tm_year = stamp[0] + 100;
  tm.tm_mon = stamp[1] - 1;
  tm.tm_mday = stamp[2];
  tm.tm_hour = stamp[3];
  tm.tm_min = stamp[4];
  tm.tm_sec = stamp[5];
  return static_cast<long long>(timegm(&tm));
}

// Whether `cancelFd` is set: the caller ended the exchange (its stop), no
// fault of the redirector.
bool Cancelled(int cancelFd) {
  if (cancelFd < 0) return false;
  // A zero timeout: this only checks whether cancelFd is readable and never waits.
  pollfd p{cancelFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

// An address equal to this value tells Connect to choose a redirector itself rather than use the
// address given.
std::uint32_t RedirectorMarker() { return htonl(0x01000000u); }

ProxyProtocol::ProxyProtocol(const std::array<unsigned char, 128>& proxyKey,
                             ProxyEnvironment environment)
    : key_(proxyKey),
      env_(std::move(environment)),
      ip_(ConfigFile(), env_.resolver,
          std::chrono::system_clock::to_time_t(env_.clock->Now())) {}

ProxyProtocol::~ProxyProtocol() = default;

int ProxyProtocol::CipherType() const {
  std::lock_guard lock(cipherLock_);
  return cipherType_;
}

std::shared_ptr<const Crypt> ProxyProtocol::EnsureCipher() {
  std::lock_guard lock(cipherLock_);
  // Any other cipher type is replaced by a new AES cipher built from key_; once set, later calls
  // reuse it.
  if (cipherType_ != kCryptAesDerived) {
    crypt_ = std::make_shared<Crypt>(key_.data(), nullptr, nullptr, kCryptAesDerived);
    cipherType_ = kCryptAesDerived;
  }
  return crypt_;
}

std::shared_ptr<const Crypt> ProxyProtocol::CurrentCipher() const {
  std::lock_guard lock(cipherLock_);
  return crypt_;
}

int ProxyProtocol::BuildConnectRequest(std::uint16_t port, const std::uint8_t* payload,
                                       std::size_t length, std::uint8_t* out,
                                       std::size_t capacity) {
  // Refuses payloads over 256 bytes, and a null payload with a non-zero length.
  if (length > kProxyMaxRequestPayload || (length > 0 && payload == nullptr)) return -1;
  // plain counts bytes 20 through the CRC: 48 + n + 2 - 20 = 30 + n. With n = 0 that is 30, and
  // capacity must reach 20 + 30 + 16 = 66, leaving one AES block for growth.
  const std::size_t plain = kProxyPayloadOffset + length + kProxyCrcSize - kProxyCipherOffset;
  if (capacity < kProxyCipherOffset + plain + kAesBlock) return -1;
  // Zeroes the header and record so fields that are not written, such as the header before
  // PutProxyHeader, start at 0.
  std::memset(out, 0, kProxyCipherOffset + plain);
  // Without gpNetwork the MAC bytes are all zero.
  const MACBytes mac = gpNetwork != nullptr ? gpNetwork->GetPCMACBytes() : MACBytes{};
  std::memcpy(out + kProxyMacOffset, mac.data(), mac.size());
  GetTimeStamp(out + kProxyCipherOffset, *env_.clock);
  const std::uint32_t tick = MonotonicTickMs();
  PutLE16(out + kProxyTickOffset, static_cast<std::uint16_t>(tick));
  // The 32-bit tick is stored as two little-endian words, low word first.
  PutLE16(out + kProxyTickOffset + 2, static_cast<std::uint16_t>(tick >> 16));
  PutLE16(out + kProxyReplyKindOffset, kRequestReplyKind);
  std::uint16_t identity[3];
  ReadIdentityWords(identity);
  for (int i = 0; i < 3; ++i) PutLE16(out + kProxyIdentityOffset + 2 * i, identity[i]);
  PutLE16(out + kProxyConstantOffset, kRecordConstant);
  for (int i = 0; i < 3; ++i) PutLE16(out + kProxyVersionOffset + 2 * i, kClientVersion[i]);
  PutLE16(out + kProxyPayloadLengthOffset, static_cast<std::uint16_t>(length));
  if (length > 0) std::memcpy(out + kProxyPayloadOffset, payload, length);
  const std::size_t crcAt = kProxyPayloadOffset + length;
  // The CRC covers bytes 20..47+n and is stored right after the payload, before any encryption.
  PutLE16(out + crcAt, CalcCRC16(out + kProxyCipherOffset, crcAt - kProxyCipherOffset));

  std::uint16_t kind = kProxyKindConnect;
  std::uint16_t pad = 0;
  int cipherLength = static_cast<int>(plain);
  if (IsEncipheredPort(port)) {
    const std::shared_ptr<const Crypt> crypt = EnsureCipher();
    if (crypt == nullptr ||
        !crypt->Encrypt(out + kProxyCipherOffset, out + kProxyCipherOffset, cipherLength)) {
      return -1;
    }
    kind |= kProxyEnciphered;
    // The pad field records how far Encrypt grew cipherLength beyond plain. For example, 30 bytes
    // grown to 32 gives 0x40 + 2 = 0x42.
    pad = static_cast<std::uint16_t>(kProxyAesPadMark + (cipherLength - static_cast<int>(plain)));
  }
  // The body is the 6 MAC bytes plus the enciphered (or plain) part.
  const std::size_t bodyLength = kProxyCipherOffset - kProxyMacOffset + cipherLength;
  PutProxyHeader(out, kind, pad, static_cast<std::uint16_t>(bodyLength),
                 port == 1 ? 0 : port);
  return static_cast<int>(kProxyHeaderSize + bodyLength);
}

int ProxyProtocol::Connect(int socket, std::uint32_t address, std::uint16_t port,
                           ProxyExchange* exchange) {
  // The cipher is made even for direct connects, so it exists before any Recv on an enciphered
  // stream.
  EnsureCipher();
  ProxyExchange none;
  // A local exchange stands in when the caller passes null, so the code below never tests for it.
  ProxyExchange& ex = exchange != nullptr ? *exchange : none;
  ex.replied = false;
  if (!IsProxiedPort(port)) {
    platform::SteadyClock& clock = *env_.steadyClock;
    const platform::ConnectResult connected =
        platform::ConnectSocket(socket, address, port, ex.cancelFd,
                                platform::DeadlineAfter(env_.timings.connectMs, clock), clock);
    return connected == platform::ConnectResult::kConnected ? 0 : -1;
  }
  RedirectorChoice target{address, -1};
  // Only the marker address picks a redirector. Any other address is used as given, with entry -1,
  // and ProxyIP later matches it by address.
  if (address == RedirectorMarker()) {
    target = ip_.SelectRedirector(port);
    if (target.address == 0) return kProxyNoRedirector;
  }
  const int result = Exchange(socket, target, port, ex);
  // Result -2010 counts as a success for back-off, like kProxyOk.
  if (result == kProxyOk || result == kProxyPortFieldReached) {
    ip_.ReportSuccess(target);
  } else if (!Cancelled(ex.cancelFd)) {
    ip_.ReportFailure(target);
  }
  return result;
}

int ProxyProtocol::Exchange(int socket, const RedirectorChoice& target, std::uint16_t port,
                            ProxyExchange& ex) {
  const ProxyTimings& t = env_.timings;
  platform::SteadyClock& clock = *env_.steadyClock;
  // The socket connects to the redirector's web port, not to the target port; the target port
  // travels in the request header.
  if (platform::ConnectSocket(socket, target.address, WebPort(), ex.cancelFd,
                              platform::DeadlineAfter(t.connectMs, clock), clock) !=
      platform::ConnectResult::kConnected) {
    return -1;
  }
  std::uint8_t request[kRequestCapacity];
  const bool linkPort = port >= kProxyLinkPortFirst && port <= kProxyLinkPortLast;
  // Only link ports carry the caller's payload; other ports send an empty one.
  const int length = BuildConnectRequest(port, linkPort ? ex.payload : nullptr,
                                         linkPort ? ex.payloadLength : 0, request, sizeof request);
  if (length < 0) return -1;
  // A timeout or a cancel while waiting to send both give kProxyNotWritable.
  if (platform::WaitReady(socket, POLLOUT, ex.cancelFd, platform::DeadlineAfter(t.sendMs, clock),
                          clock) != platform::WaitResult::kReady) {
    return kProxyNotWritable;
  }
  // One send: a short one is a failure, not retried.
  const ssize_t sent = send(socket, request, static_cast<std::size_t>(length),
                            MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent != length) return -1;

  const platform::WaitResult first = platform::WaitReady(
      socket, POLLIN, ex.cancelFd, platform::DeadlineAfter(t.replyMs, clock), clock);
  // Only a timeout on the first reply byte gives kProxyNoReply; a cancel or error gives -1.
  if (first == platform::WaitResult::kTimedOut) return kProxyNoReply;
  if (first != platform::WaitResult::kReady) return -1;
  std::uint8_t header[kProxyHeaderSize];
  ReadResult read = ReadExactly(socket, header, sizeof header, t.readMs, ex.cancelFd, clock);
  if (read == ReadResult::kClosed) return kProxyClosedMidReply;
  if (read != ReadResult::kOk) return -1;
  // A bad magic here gives -1, not kProxyBadReplyMagic.
  if (!HasProxyMagic(header)) return -1;
  // The low 13 bits allow up to 8191 further bytes, and the frame buffer is sized from them.
  const std::size_t rest = GetLE16(header + 10) & kProxyLengthMask;
  std::vector<std::uint8_t> frame(kProxyHeaderSize + rest);
  std::memcpy(frame.data(), header, sizeof header);
  read = ReadExactly(socket, frame.data() + kProxyHeaderSize, rest, t.readMs, ex.cancelFd, clock);
  if (read == ReadResult::kClosed) return kProxyClosedMidReply;
  if (read != ReadResult::kOk) return -1;
  // The frame is exactly header plus stated length, so the length check in ParseConnectReply
  // always passes on this path.
  return ParseConnectReply(frame.data(), frame.size(), &ex);
}

int ProxyProtocol::ParseConnectReply(std::uint8_t* frame, std::size_t length,
                                     ProxyExchange* exchange) {
  if (length < kProxyHeaderSize || !HasProxyMagic(frame)) return kProxyBadReplyMagic;
  if (length != (GetLE16(frame + 10) & kProxyLengthMask) + kProxyHeaderSize) {
    return kProxyBadReplyLength;
  }
  const std::uint16_t kind = GetLE16(frame + 6);
  // The refused bit is checked before any decryption or CRC check.
  if ((kind & kProxyRefused) != 0) return kProxyRefusedReply;
  const std::size_t pad = PadCount(CipherType(), frame);
  const int checked = CheckReplyAndSetTime(frame, length, kind, pad);
  if (checked != 0) return checked;

  const std::uint16_t replyKind = GetLE16(frame + kProxyReplyKindOffset);
  // A reply kind with its high bit set, such as 0xFFFF, is accepted with no block.
  if ((replyKind & 0x8000) != 0) return kProxyOk;
  if (replyKind > kReplyKindLast) return -1;
  const std::uint16_t port = GetLE16(frame + 12);
  // Only a kind-3 reply on a link port fills the block. CheckReplyAndSetTime has already bounded n
  // to 292 and to the bytes before the CRC.
  if (replyKind == kReplyKindLinkBlock && port >= kProxyLinkPortFirst &&
      port <= kProxyLinkPortLast && exchange != nullptr) {
    const std::uint16_t n = GetLE16(frame + kProxyPayloadLengthOffset);
    exchange->reply = ProxyReplyBlock{};
    exchange->reply.port = port;
    exchange->reply.length = n;
    std::memcpy(exchange->reply.payload, frame + kProxyPayloadOffset, n);
    exchange->replied = true;
  }
  return kProxyOk;
}

int ProxyProtocol::CheckReplyAndSetTime(std::uint8_t* frame, std::size_t length,
                                        std::uint16_t kind, std::size_t pad) {
  if (length < kProxyCipherOffset) {
    TracePrintf(0, "Proxy: reply of %zu bytes refused", length);
    return -1;
  }
  // cipherLength counts the bytes after the MAC.
  std::size_t cipherLength = length - kProxyCipherOffset;
  if ((kind & kProxyEnciphered) != 0) {
    const std::shared_ptr<const Crypt> crypt = CurrentCipher();
    // Decrypts in place. The enciphered part must be a non-zero multiple of 16 bytes.
    if (cipherLength == 0 || cipherLength % kAesBlock != 0 || crypt == nullptr ||
        !crypt->Decrypt(frame + kProxyCipherOffset, frame + kProxyCipherOffset,
                        static_cast<int>(cipherLength), 0)) {
      TracePrintf(0, "Proxy: enciphered reply of %zu bytes refused", cipherLength);
      return -1;
    }
  }
  // The pad and the 2-byte CRC must fit inside the bytes after the MAC.
  if (pad + kProxyCrcSize > cipherLength) {
    TracePrintf(0, "Proxy: reply pad count %zu does not fit its %zu bytes", pad, cipherLength);
    return -1;
  }
  // For example, a 66-byte reply with pad 2 gives crcAt 62, and the CRC covers bytes 20..61.
  const std::size_t crcAt = length - pad - kProxyCrcSize;
  if (CalcCRC16(frame + kProxyCipherOffset, crcAt - kProxyCipherOffset) !=
      GetLE16(frame + crcAt)) {
    return kProxyBadReplyCrc;
  }
  // The record's fields up to its payload, and the payload, lie before the CRC.
  const std::size_t n = crcAt >= kProxyPayloadOffset ? GetLE16(frame + kProxyPayloadLengthOffset)
                                                     : 0;
  if (crcAt < kProxyPayloadOffset || kProxyPayloadOffset + n > crcAt ||
      n > kProxyReplyPayloadMax) {
    TracePrintf(0, "Proxy: reply payload length %zu does not fit its frame", n);
    return -1;
  }
  // The clock is adjusted only for a reply that passed every check above.
  CheckClock(frame + kProxyCipherOffset);
  // The port-field check comes after the clock check, so even a -2010 reply sets the clock.
  if (GetLE16(frame + 12) == kProxyPortReached) return kProxyPortFieldReached;
  return 0;
}

bool ProxyProtocol::IsClockOff(const std::uint8_t* stamp) const {
  const long long now = std::chrono::system_clock::to_time_t(env_.clock->Now());
  const long long offset = StampSeconds(stamp) - now;
  // An offset of exactly 9 s in either direction still counts as on time.
  return offset > kClockSlackSeconds || offset < -kClockSlackSeconds;
}

// The reply's clock is the service's: an offset is traced, and when it is
// more than 9 s the PC clock is set through the clock setter, which fails
// without the right to set the time.
void ProxyProtocol::CheckClock(const std::uint8_t* stamp) {
  const long long now = std::chrono::system_clock::to_time_t(env_.clock->Now());
  const long long offset = StampSeconds(stamp) - now;
  // The traced value is now minus stamp, so it is positive when the PC clock runs ahead.
  if (offset != 0) TracePrintf(0, "Proxy: PC clock is %lld s off the service's", -offset);
  if (!IsClockOff(stamp)) return;
  // Sets the PC clock to the reply's stamp, in whole seconds.
  const int error = env_.clockSetter->Set(std::chrono::system_clock::from_time_t(
      static_cast<std::time_t>(StampSeconds(stamp))));
  if (error == 0) return;
  char text[64];
  std::snprintf(text, sizeof text, "Proxy:SetTimeError %lu", static_cast<unsigned long>(error));
  TracePrintf(0, "%s", text);
  DisplayMessage("SVCZarn/PCZarn Application Error - ", text);
}

int ProxyProtocol::Send(int socket, const std::uint8_t* data, std::size_t length,
                        std::uint16_t kind, int cancelFd) {
  const bool dataFrame = kind == kProxyKindData;
  // A data frame may carry at most 1454 bytes. Any other kind must have length 0.
  if (dataFrame ? (length > kProxyMaxData || (length > 0 && data == nullptr)) : length != 0) {
    return -1;
  }
  std::uint8_t frame[kProxyHeaderSize + kProxyMaxDataPayload];
  std::size_t size = kProxyHeaderSize;
  if (dataFrame) {
    GetTimeStamp(frame + kProxyHeaderSize, *env_.clock);
    if (length > 0) std::memcpy(frame + kProxyHeaderSize + kProxyStampSize, data, length);
    size += kProxyStampSize + length;
  }
  // Frames are sent with pad 0 and port 0, and this method never enciphers them.
  PutProxyHeader(frame, kind, 0, static_cast<std::uint16_t>(size - kProxyHeaderSize), 0);
  if (!SendAll(socket, frame, size, env_.timings.sendMs, cancelFd, *env_.steadyClock)) return -1;
  // A keep-alive reports the 14 header bytes it sent.
  return dataFrame ? static_cast<int>(length) : static_cast<int>(kProxyHeaderSize);
}

int ProxyProtocol::Recv(int socket, std::uint8_t* buffer, std::size_t size, bool noWait,
                        int cancelFd) {
  const int waitMs = noWait ? -1 : env_.timings.readMs;
  std::uint8_t header[kProxyHeaderSize];
  std::size_t length = 0;
  for (;;) {
    const ReadResult read =
        ReadExactly(socket, header, sizeof header, waitMs, cancelFd, *env_.steadyClock);
    // A peer close while reading a header gives 0, as recv does.
    if (read == ReadResult::kClosed) return 0;
    if (read != ReadResult::kOk || !HasProxyMagic(header)) return -1;
    length = GetLE16(header + 10) & kProxyLengthMask;
    const std::uint16_t kind = GetLE16(header + 6);
    if (length > kProxyMaxDataPayload) return -1;
    // A frame with a body must be a data frame; any other kind with a body ends the read with -1.
    if (length != 0 && (kind & kProxyKindMask) != kProxyKindData) return -1;
    if (length != 0) break;  // a keep-alive has none: skipped
  }
  const std::size_t pad = PadCount(CipherType(), header);
  // The body must hold the stamp and the pad, and must fit the caller's buffer.
  if (length < kProxyStampSize + pad || length > size) {
    TracePrintf(0, "Proxy: data frame of %zu bytes refused", length);
    return -1;
  }
  const ReadResult read =
      ReadExactly(socket, buffer, length, waitMs, cancelFd, *env_.steadyClock);
  if (read == ReadResult::kClosed) return 0;
  if (read != ReadResult::kOk) return -1;
  if ((GetLE16(header + 6) & kProxyEnciphered) != 0) {
    const std::shared_ptr<const Crypt> crypt = CurrentCipher();
    // An enciphered body must be a whole number of 16-byte blocks.
    if (length % kAesBlock != 0 || crypt == nullptr ||
        !crypt->Decrypt(buffer, buffer, static_cast<int>(length),
                        static_cast<int>(kProxyStampSize))) {
      TracePrintf(0, "Proxy: enciphered data frame of %zu bytes refused", length);
      return -1;
    }
  } else {
    // Plain frames: the data is moved down over the stamp.
    std::memmove(buffer, buffer + kProxyStampSize, length - kProxyStampSize);
  }
  // The count of data bytes, without stamp or pad. For example, a 32-byte body with pad 10 gives
  // 16.
  return static_cast<int>(length - kProxyStampSize - pad);
}
