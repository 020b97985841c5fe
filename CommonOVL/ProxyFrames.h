#pragma once
#include <cstddef>
#include <cstdint>

// The redirector proxy's wire formats. Every frame starts with the 14-byte
// ProxyFrameHeader, all words little-endian:
//   0..5 "CBKPPR" (any case on receipt), 6..7 kind word, 8..9 pad field,
//   10..11 length word (low 13 bits: bytes after the header), 12..13 port.
// A connect request or reply (kind 5) carries the ProxyConnectRecord after
// it: 14..19 the PC's MAC (never enciphered), then from byte 20 on, the
// enciphered part: 20..25 UTC time stamp, 26..29 tick, 30..31 reply kind
// (0xFFFF in a request), 32..37 service type, sub id and central-station id,
// 38..39 the constant 3, 40..45 the client version (2, 0, 55), 46..47 the
// payload length n, 48.. the payload, then the CRC-16 of bytes 20..47+n.

inline constexpr std::size_t kProxyHeaderSize = 14;
inline constexpr char kProxyMagic[] = "CBKPPR";
inline constexpr std::size_t kProxyMagicSize = 6;

// Frame kinds (low 12 bits of the kind word) and kind bits.
inline constexpr std::uint16_t kProxyKindData = 1;
inline constexpr std::uint16_t kProxyKindKeepAlive = 2;
inline constexpr std::uint16_t kProxyKindConnect = 5;
inline constexpr std::uint16_t kProxyKindMask = 0x0FFF;
inline constexpr std::uint16_t kProxyEnciphered = 0x4000;
inline constexpr std::uint16_t kProxyRefused = 0x8000;
inline constexpr std::uint16_t kProxyLengthMask = 0x1FFF;
// The pad field of a type-3 cipher frame: 0x40 plus the pad count.
inline constexpr std::uint16_t kProxyAesPadMark = 0x40;
inline constexpr std::uint16_t kProxyAesPadMask = 0x3F;
// A connect reply's port field with a meaning of its own (result -2010).
inline constexpr std::uint16_t kProxyPortReached = 0x8000;

// Offsets in a connect record.
inline constexpr std::size_t kProxyMacOffset = 14;
inline constexpr std::size_t kProxyCipherOffset = 20;  // the enciphered part starts here
inline constexpr std::size_t kProxyTickOffset = 26;
inline constexpr std::size_t kProxyReplyKindOffset = 30;
inline constexpr std::size_t kProxyIdentityOffset = 32;
inline constexpr std::size_t kProxyConstantOffset = 38;
inline constexpr std::size_t kProxyVersionOffset = 40;
inline constexpr std::size_t kProxyPayloadLengthOffset = 46;
inline constexpr std::size_t kProxyPayloadOffset = 48;
inline constexpr std::size_t kProxyCrcSize = 2;
inline constexpr std::size_t kProxyMaxRequestPayload = 256;

// Data frames: a 6-byte UTC time stamp, then at most 1454 bytes of data.
inline constexpr std::size_t kProxyStampSize = 6;
inline constexpr std::size_t kProxyMaxDataPayload = 1460;
inline constexpr std::size_t kProxyMaxData = kProxyMaxDataPayload - kProxyStampSize;

// The request link's ports: a kind-3 reply on one of them carries a block
// for the link.
inline constexpr std::uint16_t kProxyLinkPortFirst = 40568;
inline constexpr std::uint16_t kProxyLinkPortLast = 40823;
// The network service's session port (a protocol constant of the service).
inline constexpr std::uint16_t kProxySessionPort = 44767;

// The block a kind-3 reply on a link port hands to the request link: the
// reply's port field, its payload length and payload (at most 292 bytes).
inline constexpr std::size_t kProxyReplyPayloadMax = 292;
struct ProxyReplyBlock {
  std::uint16_t port = 0;
  std::uint16_t length = 0;
  std::uint8_t payload[kProxyReplyPayloadMax] = {};
};

// The result codes of a connect exchange.
inline constexpr int kProxyOk = 0;
inline constexpr int kProxyFailed = -1;
inline constexpr int kProxyNoRedirector = -2001;
inline constexpr int kProxyBadReplyMagic = -2002;
inline constexpr int kProxyBadReplyLength = -2003;
inline constexpr int kProxyBadReplyCrc = -2004;
inline constexpr int kProxyRefusedReply = -2006;
inline constexpr int kProxyNoReply = -2007;
inline constexpr int kProxyNotWritable = -2009;
inline constexpr int kProxyPortFieldReached = -2010;
inline constexpr int kProxyClosedMidReply = -2011;

// Little-endian words at p.
inline std::uint16_t GetLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void PutLE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Writes a header with `kind` (including its bits), `pad`, `length` and
// `port` into out[14].
void PutProxyHeader(std::uint8_t* out, std::uint16_t kind, std::uint16_t pad,
                    std::uint16_t length, std::uint16_t port);
// Whether the first 6 bytes at p are "CBKPPR" in any case.
bool HasProxyMagic(const std::uint8_t* p);

// Whether connections to `port` go through a redirector, and whether their
// connect record is enciphered: the 20 built-in ports of the port table,
// else proxied and enciphered in 6001..6256 and 40568..40823, else neither.
bool IsProxiedPort(std::uint16_t port);
bool IsEncipheredPort(std::uint16_t port);
