#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "CommonOVLCrypto/Crypt.h"
#include "foundation/Crc16.h"

// A communicator as the message format describes it, written from the byte
// layouts and not from the receiver's handling: builds requests, parses
// replies, and talks over loopback sockets.
namespace testcomm {

using Bytes = std::vector<std::uint8_t>;

inline void Le16(Bytes& m, std::size_t at, std::uint16_t v) {
  m[at] = static_cast<std::uint8_t>(v);
  m[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::uint16_t GetLe16(const Bytes& m, std::size_t at) {
  return static_cast<std::uint16_t>(m[at] | (m[at + 1] << 8));
}
inline void Be16(Bytes& m, std::size_t at, std::uint16_t v) {
  m[at] = static_cast<std::uint8_t>(v >> 8);
  m[at + 1] = static_cast<std::uint8_t>(v);
}
inline std::uint16_t GetBe16(const Bytes& m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

inline constexpr std::uint8_t kGoodMac[6] = {0x02, 0xA4, 0xE7, 0x12, 0x34, 0x56};

// A body: header (type, city, CSID, account, sequence, data length), then
// `extra` bytes of pattern.
inline Bytes Body(std::uint16_t type, std::size_t size, std::uint16_t dataLength) {
  Bytes b(size, 0);
  for (std::size_t i = 12; i < size; ++i) b[i] = static_cast<std::uint8_t>(0x30 + i);
  if (size >= 12) {
    Be16(b, 0, type);
    Be16(b, 2, 0x0012);  // city
    Be16(b, 4, 0x0345);  // CSID
    Be16(b, 6, 0x1234);  // account
    Be16(b, 8, 7);       // sequence
    Be16(b, 10, dataLength);
  }
  return b;
}

// Builds a request: kind 0 (ping) or typed (0x9E78) with `body`; the CRC;
// enciphered with `cipher` (type 2 or 3) when given, else plain.
inline Bytes Request(const Bytes& body, const Crypt* cipher, bool ping = false,
                     const std::uint8_t* mac = kGoodMac) {
  const std::size_t n = body.size();
  Bytes m(48 + n + 2 + 16, 0);
  std::memcpy(m.data(), "CBKPPR", 6);
  Le16(m, 12, ping ? 0x0000 : 0x9E78);
  std::memcpy(&m[14], mac, 6);
  m[26] = 0x11; m[27] = 0x22; m[28] = 0x33; m[29] = 0x44;
  Le16(m, 40, 1); Le16(m, 42, 2); Le16(m, 44, 3);
  Le16(m, 46, static_cast<std::uint16_t>(n));
  if (n > 0) std::memcpy(&m[48], body.data(), n);  // an empty body has no data pointer
  Le16(m, 48 + n, CalcCRC16(&m[20], 28 + n));
  int e = static_cast<int>(30 + n);
  std::uint16_t flags = 0;
  std::uint16_t word8 = 0;
  int pad = 0;
  if (cipher != nullptr) {
    if (!cipher->Encrypt(&m[20], &m[20], e)) return {};
    pad = e - static_cast<int>(30 + n);
    flags = 0x4000;
    if (cipher->GetType() == kCryptBlowfish) {
      Le16(m, 10, static_cast<std::uint16_t>((e + 6) | (pad << 13)));
    } else {
      word8 = static_cast<std::uint16_t>(0x40 | pad);
      Le16(m, 10, static_cast<std::uint16_t>(e + 6));
    }
  } else {
    Le16(m, 10, static_cast<std::uint16_t>(e + 6));
  }
  Le16(m, 6, flags);
  Le16(m, 8, word8);
  m.resize(static_cast<std::size_t>(20 + e));
  return m;
}

// A parsed reply: its body, or ok false when framing, cipher or CRC fail.
struct Reply {
  bool ok = false;
  Bytes message;  // deciphered
  Bytes body;
  std::uint16_t replyKind = 0;
};

inline Reply Parse(Bytes m, const Crypt* cipher) {
  Reply r;
  if (m.size() < 50) return r;
  const std::size_t total = 14 + (GetLe16(m, 10) & 0x1FFF);
  if (total != m.size()) return r;
  const int pad = (m[8] & 0x40) ? (m[8] & 0x3F) : (GetLe16(m, 10) >> 13);
  if (GetLe16(m, 6) & 0x4000) {
    if (cipher == nullptr) return r;
    if (!cipher->Decrypt(&m[20], &m[20], static_cast<int>(total - 20), 0)) return r;
  }
  const std::size_t crcAt = total - static_cast<std::size_t>(pad) - 2;
  if (GetLe16(m, crcAt) != CalcCRC16(&m[20], crcAt - 20)) return r;
  r.ok = true;
  r.replyKind = GetLe16(m, 30);
  r.body.assign(m.begin() + 48, m.begin() + static_cast<long>(crcAt));
  r.message = std::move(m);
  return r;
}

inline int Connect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Reads until the receiver closes (a guard of 10 s keeps a broken receiver
// from hanging the test); a reset after data counts as a close.
inline Bytes ReadToClose(int s, bool* reset = nullptr) {
  Bytes out;
  std::uint8_t buf[2048];
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n < 0 && reset != nullptr && errno == ECONNRESET) *reset = true;
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// One request over a new connection; the bytes the receiver sent back.
inline Bytes Exchange(int port, const Bytes& request, bool* reset = nullptr) {
  const int s = Connect(port);
  if (s < 0) return {};
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  Bytes reply = ReadToClose(s, reset);
  ::close(s);
  return reply;
}

// Sends one datagram and returns the reply, empty when none came within
// `waitMs`.
inline Bytes ExchangeUdp(int port, const Bytes& request, int waitMs = 10000) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  Bytes out(2048);
  pollfd p{s, POLLIN, 0};
  ssize_t n = 0;
  if (::poll(&p, 1, waitMs) > 0) n = ::recv(s, out.data(), out.size(), 0);
  ::close(s);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace testcomm
