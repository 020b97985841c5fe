#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Clock.h"

class Crypt;

// The bytes of a communicator message: a 14-byte header ("CBKPPR", flags,
// cipher and origin word, length word, message kind), the plain 6-byte MAC,
// then the part that may be enciphered (time stamp, echo field, reply kind,
// reserved bytes, firmware version, body length, body, CRC-16, padding). At
// most 1500 bytes. Header words and the CRC are little-endian; body fields
// are big-endian. A pure codec: nothing here keeps state or does I/O.

inline constexpr std::size_t kCommMaxMessage = 1500;
inline constexpr std::size_t kCommHeaderSize = 14;
inline constexpr std::size_t kCommMacOffset = 14;
inline constexpr std::size_t kCommMacSize = 6;
inline constexpr std::size_t kCommEncipheredOffset = 20;
inline constexpr std::size_t kCommTimeStampOffset = 20;
inline constexpr std::size_t kCommEchoOffset = 26;
inline constexpr std::size_t kCommReplyKindOffset = 30;
inline constexpr std::size_t kCommReservedOffset = 32;
inline constexpr std::size_t kCommFirmwareOffset = 40;
inline constexpr std::size_t kCommBodyLengthOffset = 46;
inline constexpr std::size_t kCommBodyOffset = 48;
inline constexpr std::size_t kCommCrcSize = 2;
// Header, MAC, the 28 bytes from offset 20 to the body, and the CRC: a
// message without body or padding.
inline constexpr std::size_t kCommMinMessage = kCommBodyOffset + kCommCrcSize;
// The reply is built in the request's buffer, which must hold the longest
// message and a cipher's worst padding.
inline constexpr std::size_t kCommBufferSize = kCommMaxMessage + 16;

inline constexpr char kCommMagic[] = "CBKPPR";

// Flags word (offset 6).
inline constexpr std::uint16_t kFlagEnciphered = 0x4000;
inline constexpr std::uint16_t kFlagRecovery = 0x8000;
// Cipher and origin word (offset 8).
inline constexpr std::uint16_t kCipherAesBit = 0x0040;
inline constexpr std::uint16_t kAesPadMask = 0x003F;
inline constexpr std::uint16_t kOriginMask = 0x3E00;
// Length word (offset 10).
inline constexpr std::uint16_t kLengthMask = 0x1FFF;
inline constexpr int kBlowfishPadShift = 13;

// Cipher selectors of the framing check.
inline constexpr int kSelectorBlowfish = 0;
inline constexpr int kSelectorAes = 64;

// Message kinds (offset 12).
inline constexpr std::uint16_t kKindPing = 0;
inline constexpr std::uint16_t kKindTypedFirst = 0x9E78;
inline constexpr std::uint16_t kKindTypedLast = 0x9F77;
inline constexpr std::uint16_t kKindSessionCommand = 0x9E78;
inline constexpr std::uint16_t kKindSessionData = 0xAEE0;

// Reply kinds (offset 30).
inline constexpr std::uint16_t kReplyNoBody = 2;
inline constexpr std::uint16_t kReplyBody = 3;
inline constexpr std::uint16_t kReplySessionData = 5;

// Networks of origin (cipher and origin word & kOriginMask).
inline constexpr std::uint16_t kOriginLegacyIP = 0x0000;
inline constexpr std::uint16_t kOriginGatewayBroadband = 0x0200;
inline constexpr std::uint16_t kOriginGPRS = 0x0400;
inline constexpr std::uint16_t kOriginSMS = 0x0600;
inline constexpr std::uint16_t kOriginCDMA1X = 0x1000;
inline constexpr std::uint16_t kOriginCDMAEVDO = 0x1200;
inline constexpr std::uint16_t kOriginUMTS = 0x1400;
inline constexpr std::uint16_t kOriginHSPAPlus = 0x1600;
inline constexpr std::uint16_t kOrigin4GLTE = 0x1800;

inline std::uint16_t ReadLE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void WriteLE16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
}
inline std::uint16_t ReadBE16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline void WriteBE16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

// The header words of a message.
struct CommHeader {
  std::uint16_t flags = 0;
  std::uint16_t cipherOrigin = 0;
  std::uint16_t lengthWord = 0;
  std::uint16_t kind = 0;

  bool Enciphered() const { return (flags & kFlagEnciphered) != 0; }
  // kSelectorAes when byte 8 bit 0x40 is set, else kSelectorBlowfish.
  int CipherSelector() const {
    return (cipherOrigin & kCipherAesBit) != 0 ? kSelectorAes : kSelectorBlowfish;
  }
  std::uint16_t Origin() const { return cipherOrigin & kOriginMask; }
  // 14 + the low 13 bits of the length word.
  std::size_t TotalLength() const { return kCommHeaderSize + (lengthWord & kLengthMask); }
  // AES selector: the low 6 bits of byte 8; else the top 3 bits of the
  // length word.
  int PadCount() const {
    return CipherSelector() == kSelectorAes ? (cipherOrigin & kAesPadMask)
                                            : (lengthWord >> kBlowfishPadShift);
  }
  bool IsPing() const { return kind == kKindPing; }
  bool IsTyped() const { return kind >= kKindTypedFirst && kind <= kKindTypedLast; }
};

// Reads the header words from data[length]; false when length is below 14.
// Checks nothing else.
bool ReadCommHeader(const std::uint8_t* data, std::size_t length, CommHeader& header);

// The framing check of a received header (the first 14 bytes, `available`
// of them present): the magic in any case, a total of at most 1500 bytes and
// room for the header, MAC, fixed fields, CRC and the announced pad count;
// for an enciphered message with the AES selector a pad count of 1 to 16.
// Returns the total length, or -1 when the header is refused.
int FrameTotalLength(const std::uint8_t* header, std::size_t available);

// The framing check of a whole received message of `length` bytes (a TCP
// request as read, a UDP datagram): FrameTotalLength, the announced total
// equal to `length`, and, when enciphered, an enciphered part (offset 20 to
// the end) of whole blocks of the cipher that will decipher it
// (CipherBlockSize). False when refused; nothing is read past `length`.
bool CheckMessageFrame(const std::uint8_t* message, std::size_t length, int cryptType);

// The block size of a cipher type: 8 for Blowfish (2), 16 for AES (3, 8),
// otherwise 1.
std::size_t CipherBlockSize(int cryptType);

// Deciphers offsets 20 to the end in place when the flags say the message is
// enciphered; a plain message is left alone. `length` must have passed
// CheckMessageFrame. False when the cipher refuses.
bool DecipherMessage(std::uint8_t* message, std::size_t length, const Crypt& cipher);

// True when the CRC at length - padCount - 2 (little-endian) matches
// CalcCRC16 over offsets 20 to length - padCount - 3. False, reading nothing,
// when the message has no room for its fields and padding.
bool CheckMessageCRC(const std::uint8_t* message, std::size_t length, int padCount);

// The body length of a received message: total - pad - 50, or -1 when the
// message has no room for it.
int ReceivedBodyLength(std::size_t length, int padCount);

// The firmware version at offsets 40 to 45 as "%d.%d.%d"; "" when the
// message is shorter than 46 bytes.
std::string FirmwareVersionText(const std::uint8_t* message, std::size_t length);

// Builds the reply in the request's buffer message[capacity], whose reply
// body (bodyLength bytes) is already at offset 48: the UTC time stamp, the
// echo field (request bytes 29, 29, 26, 26), the reply kind (2 without body,
// 5 for session data, else 3), the CRC; when the flags say enciphered, the
// bytes from offset 20 are enciphered with `cipher` and the pad count goes
// into byte 8 (AES: the whole word becomes 0x40 + pad) or the top 3 bits of
// the length word (Blowfish; 0 for a plain reply, whose word at 8 is left
// alone). Returns the reply length, or -1 when the body does not fit in 1500
// bytes or the buffer, the message is flagged enciphered but no cipher is
// given, or the cipher refuses; a refused reply must not be sent.
int BuildOutputMessage(std::uint8_t* message, std::size_t capacity, int bodyLength,
                       bool sessionData, const Crypt* cipher,
                       const platform::Clock& clock = platform::SystemClock());

// The trace text of a network of origin ("NOO-GPRS", …, "NOO-Unknown").
const char* OriginText(std::uint16_t origin);
// True for GPRS, SMS, CDMA 1X, CDMA EV-DO, UMTS, HSPA+ and 4G LTE.
bool IsBroadbandOrigin(std::uint16_t origin);
// True for legacy IP and gateway broadband IP.
bool IsLegacyOrigin(std::uint16_t origin);
