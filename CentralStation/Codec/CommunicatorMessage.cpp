/*
 * Parses, checks and builds the frames of communicator messages, keeping no state. A received
 * message is checked with FrameTotalLength or CheckMessageFrame, deciphered in place by
 * DecipherMessage, then checked by CheckMessageCRC and measured by ReceivedBodyLength, both given
 * the header's PadCount. A reply body is first written at offset 48 of the request's buffer;
 * BuildOutputMessage then reuses the request's header words and stamps, checksums and enciphers it
 * in that same buffer.
 */
#include "CentralStation/Codec/CommunicatorMessage.h"

#include <cstdio>
#include <strings.h>

#include "CommonOVLCrypto/Crypt.h"
#include "foundation/Crc16.h"
#include "foundation/TimeStamp.h"

namespace {

constexpr std::size_t kMagicSize = 6;
constexpr int kAesPadMin = 1;
constexpr int kAesPadMax = 16;
// The pad count of a non-AES cipher lives in the top 3 bits of the length word, so 7 is the most
// it can hold.
constexpr int kBlowfishPadMax = 7;
// Room kept beyond the message in the reply buffer, because enciphering may lengthen the
// enciphered part.
constexpr std::size_t kMaxPadding = 16;

}  // namespace

bool ReadCommHeader(const std::uint8_t* data, std::size_t length, CommHeader& header) {
  if (data == nullptr || length < kCommHeaderSize) return false;
  header.flags = ReadLE16(data + 6);
  header.cipherOrigin = ReadLE16(data + 8);
  header.lengthWord = ReadLE16(data + 10);
  header.kind = ReadLE16(data + 12);
  return true;
}

int FrameTotalLength(const std::uint8_t* header, std::size_t available) {
  CommHeader words;
  if (!ReadCommHeader(header, available, words)) return -1;
  // ReadCommHeader has already proved 14 bytes are present, so comparing the first 6 magic bytes
  // stays in bounds.
  if (strncasecmp(reinterpret_cast<const char*>(header), kCommMagic, kMagicSize) != 0) return -1;
  const std::size_t total = words.TotalLength();
  if (total > kCommMaxMessage) return -1;
  const int pad = words.PadCount();
  // Example: a total of 60 with pad 8 needs 50 + 8 = 58 bytes, leaving a 2-byte body.
  if (total < kCommMinMessage + static_cast<std::size_t>(pad)) return -1;
  if (words.Enciphered() && words.CipherSelector() == kSelectorAes &&
      (pad < kAesPadMin || pad > kAesPadMax))
    return -1;
  return static_cast<int>(total);
}

std::size_t CipherBlockSize(int cryptType) {
  switch (cryptType) {
    case kCryptBlowfish: return 8;
    case kCryptAesDerived:
    case kCryptAesGivenKey: return 16;
    default: return 1;
  }
}

bool CheckMessageFrame(const std::uint8_t* message, std::size_t length, int cryptType) {
  const int total = FrameTotalLength(message, length);
  if (total < 0 || static_cast<std::size_t>(total) != length) return false;
  CommHeader words;
  ReadCommHeader(message, length, words);
  if (!words.Enciphered()) return true;
  // Example: a 68-byte message has a 48-byte enciphered part, which is 6 Blowfish blocks or 3 AES
  // blocks; a 70-byte one fails both.
  return (length - kCommEncipheredOffset) % CipherBlockSize(cryptType) == 0;
}

bool DecipherMessage(std::uint8_t* message, std::size_t length, const Crypt& cipher) {
  CommHeader words;
  if (!ReadCommHeader(message, length, words) || length < kCommEncipheredOffset ||
      length > kCommMaxMessage)
    return false;
  if (!words.Enciphered()) return true;
  std::uint8_t* part = message + kCommEncipheredOffset;
  // The length was capped at 1500 above, so the int cast cannot overflow.
  return cipher.Decrypt(part, part, static_cast<int>(length - kCommEncipheredOffset), 0);
}

int ReceivedBodyLength(std::size_t length, int padCount) {
  if (padCount < 0 || length > kCommMaxMessage ||
      length < kCommMinMessage + static_cast<std::size_t>(padCount))
    return -1;
  // Example: length 60 with pad 8 gives a body of 60 - 8 - 50 = 2 bytes.
  return static_cast<int>(length - static_cast<std::size_t>(padCount) - kCommMinMessage);
}

bool CheckMessageCRC(const std::uint8_t* message, std::size_t length, int padCount) {
  const int body = ReceivedBodyLength(length, padCount);
  if (message == nullptr || body < 0) return false;
  // The CRC sits right after the body and before any padding, and covers offsets 20 up to itself.
  const std::size_t crcAt = kCommBodyOffset + static_cast<std::size_t>(body);
  return ReadLE16(message + crcAt) ==
         CalcCRC16(message + kCommEncipheredOffset, crcAt - kCommEncipheredOffset);
}

std::string FirmwareVersionText(const std::uint8_t* message, std::size_t length) {
  if (message == nullptr || length < kCommFirmwareOffset + 6) return "";
  char text[24];
  std::snprintf(text, sizeof text, "%d.%d.%d", ReadLE16(message + kCommFirmwareOffset),
                ReadLE16(message + kCommFirmwareOffset + 2),
                ReadLE16(message + kCommFirmwareOffset + 4));
  return text;
}

int BuildOutputMessage(std::uint8_t* message, std::size_t capacity, int bodyLength,
                       bool sessionData, const Crypt* cipher, const platform::Clock& clock) {
  if (message == nullptr || bodyLength < 0) return -1;
  const std::size_t body = static_cast<std::size_t>(bodyLength);
  // The capacity must also hold the worst padding, because the cipher writes in place past the
  // CRC.
  if (kCommMinMessage + body > kCommMaxMessage || kCommMinMessage + body + kMaxPadding > capacity)
    return -1;
  CommHeader words;
  // The header words are the request's, still in the buffer, so the request's flags decide whether
  // the reply is enciphered.
  ReadCommHeader(message, capacity, words);
  if (words.Enciphered() && cipher == nullptr) return -1;

  GetTimeStamp(message + kCommTimeStampOffset, clock);
  // Both request bytes are read before the field is rewritten.
  const std::uint8_t byte26 = message[kCommEchoOffset];
  const std::uint8_t byte29 = message[kCommEchoOffset + 3];
  // The echo field becomes request bytes 29, 29, 26, 26.
  message[kCommEchoOffset] = byte29;
  message[kCommEchoOffset + 1] = byte29;
  message[kCommEchoOffset + 2] = byte26;
  message[kCommEchoOffset + 3] = byte26;
  WriteLE16(message + kCommReplyKindOffset,
            body == 0 ? kReplyNoBody : (sessionData ? kReplySessionData : kReplyBody));
  const std::size_t crcAt = kCommBodyOffset + body;
  // The CRC is taken over the plain bytes, so the receiver checks it after deciphering.
  WriteLE16(message + crcAt,
            CalcCRC16(message + kCommEncipheredOffset, crcAt - kCommEncipheredOffset));

  // Example: a 10-byte body puts the CRC at 58, giving a plain enciphered part of 58 + 2 - 20 = 40
  // bytes.
  const int plainLength = static_cast<int>(crcAt + kCommCrcSize - kCommEncipheredOffset);
  int length = plainLength;
  if (words.Enciphered()) {
    std::uint8_t* part = message + kCommEncipheredOffset;
    if (!cipher->Encrypt(part, part, length)) return -1;
  }
  // The number of bytes by which Encrypt lengthened the part; 0 for a plain reply.
  const int pad = length - plainLength;
  if (kCommEncipheredOffset + static_cast<std::size_t>(length) > kCommMaxMessage) return -1;

  // The length word counts the MAC and the enciphered part, so 14 plus it equals the returned
  // reply length.
  std::uint16_t lengthWord = static_cast<std::uint16_t>(length + kCommMacSize);
  if (words.Enciphered() && cipher->GetType() == kCryptAesDerived) {
    if (pad < kAesPadMin || pad > kAesPadMax) return -1;
    // The whole word is replaced, so the request's origin bits are not carried into the reply.
    WriteLE16(message + 8, static_cast<std::uint16_t>(kCipherAesBit | pad));
  } else {
    if (pad < 0 || pad > kBlowfishPadMax) return -1;
    // For a plain reply the pad is 0 and only the length bits change.
    lengthWord = static_cast<std::uint16_t>(lengthWord | (pad << kBlowfishPadShift));
  }
  WriteLE16(message + 10, lengthWord);
  return static_cast<int>(kCommEncipheredOffset) + length;
}

// Expects the origin already masked with kOriginMask, as CommHeader::Origin gives it.
const char* OriginText(std::uint16_t origin) {
  switch (origin) {
    case kOriginLegacyIP: return "NOO-Legacy IP";
    case kOriginGatewayBroadband: return "NOO-GW BB IP";
    case kOriginGPRS: return "NOO-GPRS";
    case kOriginSMS: return "NOO-SMS";
    case kOriginCDMA1X: return "NOO-METHOD_CDMA_1X";
    case kOriginCDMAEVDO: return "NOO-METHOD_CDMA_EVDO";
    case kOriginUMTS: return "NOO-METHOD_UMTS";
    case kOriginHSPAPlus: return "NOO-METHOD_HSPA_PLUS";
    case kOrigin4GLTE: return "NOO-METHOD_4GLTE";
    default: return "NOO-Unknown";
  }
}

bool IsBroadbandOrigin(std::uint16_t origin) {
  switch (origin) {
    case kOriginGPRS:
    case kOriginSMS:
    case kOriginCDMA1X:
    case kOriginCDMAEVDO:
    case kOriginUMTS:
    case kOriginHSPAPlus:
    case kOrigin4GLTE: return true;
    default: return false;
  }
}

bool IsLegacyOrigin(std::uint16_t origin) {
  return origin == kOriginLegacyIP || origin == kOriginGatewayBroadband;
}
