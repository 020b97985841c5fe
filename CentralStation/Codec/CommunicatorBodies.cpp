/*
 * Reads and builds communicator message bodies. A body starts with six big-endian words: type,
 * city, CSID, account, sequence and data length. Readers check the body length before touching
 * fields and return -1 or false when it is short. Builders write the reply in place at
 * kCommBodyOffset of the message buffer, and BuildAlarmAck reuses the received alarm body. Most
 * then set the body length, and sometimes the kind, in the little-endian outer header, and return
 * the body size or -1 when the buffer is too small. ReadQOSReport copies QOS reports by kind, and
 * widens the variable cell blocks of kQOSKindDetail4GLTE to fixed 72-byte slots.
 */
#include "CentralStation/Codec/CommunicatorBodies.h"

#include <cstring>

#include "CentralStation/Codec/CommunicatorMessage.h"
#include "foundation/TextBounds.h"

namespace {

constexpr std::size_t kTypeOffset = 0;
constexpr std::size_t kCityOffset = 2;
constexpr std::size_t kCsidOffset = 4;
constexpr std::size_t kAccountOffset = 6;
constexpr std::size_t kDataLengthOffset = 10;
constexpr std::uint16_t kReplyTypeBit = 0x8000;

constexpr std::size_t kQOS21Head = 48;
constexpr std::size_t kQOS21Tail = 101;
constexpr std::size_t kQOS21LongBlock = 72;
constexpr std::size_t kQOS21ShortBlock = 64;
constexpr std::int32_t kQOS21LongBlockMarker = 4;
constexpr int kQOS21Blocks = 3;

constexpr int kCommandReplySize = 13;
constexpr int kGetCodeReplySize = 72;
constexpr int kConfigReplySize = 87;

// The length of the kind-21 cell block at `block`, from its first 4 bytes
// (a little-endian int32).
std::size_t QOS21BlockLength(const std::uint8_t* block) {
  std::int32_t marker = 0;
  // Bytes are folded from the highest index down, so byte 0 ends up lowest: bytes 04 00 00 00 read
  // as 4, the long-block marker. Any other value means a 64-byte block.
  for (int i = 3; i >= 0; --i) marker = static_cast<std::int32_t>((marker << 8) | block[i]);
  return marker == kQOS21LongBlockMarker ? kQOS21LongBlock : kQOS21ShortBlock;
}

bool Fits(std::size_t capacity, std::size_t bodyBytes) {
  // The body follows the kCommBodyOffset prefix, so the buffer must hold both.
  return capacity >= kCommBodyOffset + bodyBytes;
}

void WriteBodyLengthField(std::uint8_t* message, int length) {
  WriteLE16(message + kCommBodyLengthOffset, static_cast<std::uint16_t>(length));
}

// The reply to a command with a value byte: type, the record's city, CSID
// and account, the sequence as received, data length 1, the value.
int CommandReply(std::uint8_t* body, std::uint16_t type, const SessionReply& reply) {
  WriteBE16(body + kTypeOffset, type);
  WriteBE16(body + kCityOffset, reply.city);
  WriteBE16(body + kCsidOffset, reply.csid);
  WriteBE16(body + kAccountOffset, reply.account);
  WriteBE16(body + kDataLengthOffset, 1);
  body[kBodyHeaderSize] = reply.value;
  return kCommandReplySize;
}

// The reply carrying a text: type, the record's identifiers, the sequence as
// received, data length = the text's length, the text cut to fit the fixed
// body with its terminator, zeros after it.
int TextReply(std::uint8_t* body, std::uint16_t type, const SessionReply& reply, int bodySize) {
  WriteBE16(body + kTypeOffset, type);
  WriteBE16(body + kCityOffset, reply.city);
  WriteBE16(body + kCsidOffset, reply.csid);
  WriteBE16(body + kAccountOffset, reply.account);
  char* text = reinterpret_cast<char*>(body + kBodyHeaderSize);
  const std::size_t area = static_cast<std::size_t>(bodySize) - kBodyHeaderSize;
  // Zeroing first leaves nothing of the earlier buffer contents after the text.
  std::memset(text, 0, area);
  const std::size_t copied = CopyBounded(text, area, reply.text);
  WriteBE16(body + kDataLengthOffset, static_cast<std::uint16_t>(copied));
  return bodySize;
}

}  // namespace

bool ReadBodyHeader(const std::uint8_t* body, std::size_t bodyLength, BodyHeader& header) {
  if (body == nullptr || bodyLength < kBodyHeaderSize) return false;
  header.type = ReadBE16(body);
  header.city = ReadBE16(body + 2);
  header.csid = ReadBE16(body + 4);
  header.account = ReadBE16(body + 6);
  header.sequence = ReadBE16(body + 8);
  header.dataLength = ReadBE16(body + 10);
  return true;
}

int MessageType(const std::uint8_t* message, std::size_t length) {
  CommHeader words;
  if (!ReadCommHeader(message, length, words)) return kMessageTypeNone;
  if (words.IsPing()) return kMessageTypePing;
  // A typed message too short for its type word counts as none, so nothing is read past its end.
  if (!words.IsTyped() || length < kCommBodyOffset + 2) return kMessageTypeNone;
  return ReadBE16(message + kCommBodyOffset);
}

bool AlarmVoiceBit(const std::uint8_t* body, std::size_t bodyLength) {
  return body != nullptr && bodyLength >= kAlarmDataSize && (body[kAlarmVoice] & 0x01) != 0;
}

int AlarmDelaySeconds(const std::uint8_t* body, std::size_t bodyLength) {
  if (body == nullptr || bodyLength < kAlarmDataSize) return -1;
  // -1 flags a short body; a valid delay is an unsigned 16-bit count of seconds.
  return ReadBE16(body + kAlarmDelay);
}

bool StampAlarmReception(std::uint8_t* body, std::size_t bodyLength, const UtcTime& utc) {
  if (body == nullptr || bodyLength < kAlarmDataSize) return false;
  std::uint8_t* time = body + kAlarmEventTime;
  time[0] = static_cast<std::uint8_t>(utc.month);
  time[1] = static_cast<std::uint8_t>(utc.day);
  // One byte per field, with the year stored as its offset from 2000.
  time[2] = static_cast<std::uint8_t>(utc.year - 2000);
  time[3] = static_cast<std::uint8_t>(utc.hour);
  time[4] = static_cast<std::uint8_t>(utc.minute);
  time[5] = static_cast<std::uint8_t>(utc.second);
  // Besides the time, the stamp clears the zero byte and marks the alarm's source as the
  // communicator.
  body[kAlarmZeroByte] = 0;
  body[kAlarmSource] = kAlarmSourceCommunicator;
  return true;
}

int QOSByteCount(std::uint16_t kind) {
  // Fixed report sizes per QOS kind. 0 means a known kind with no report bytes, -1 marks the
  // variable kind that QOSDataLength measures, and unknown kinds get kQOSNoData.
  switch (kind) {
    case 2: return 88;
    case 3: return 255;
    case 4: return 0;
    case 8: return 104;
    case 9: return 328;
    case 18: return 84;
    case 19: return 189;
    case 20: return 120;
    case kQOSKindDetail4GLTE: return -1;
    case 22: return 109;
    default: return kQOSNoData;
  }
}

int QOSDataLength(const std::uint8_t* body, std::size_t bodyLength, std::uint16_t kind,
                  std::size_t dataOffset) {
  const int fixed = QOSByteCount(kind);
  if (fixed == kQOSNoData) return kQOSNoData;
  // A dataOffset past the body's end is treated as a truncated report.
  if (body == nullptr || dataOffset > bodyLength) return -1;
  const std::size_t available = bodyLength - dataOffset;
  // For example, kind 2 needs 88 bytes after dataOffset, so with 80 available it returns -1.
  if (fixed >= 0) return static_cast<std::size_t>(fixed) <= available ? fixed : -1;

  const std::uint8_t* data = body + dataOffset;
  // The variable kind is a 48-byte head, three blocks of 72 or 64 bytes chosen by each block's
  // marker, then a 101-byte tail. For example, markers 4, 0, 4 give 48 + 72 + 64 + 72 + 101 = 357.
  std::size_t position = kQOS21Head;
  for (int block = 0; block < kQOS21Blocks; ++block) {
    // Each marker must lie inside the body before it is read.
    if (position + 4 > available) return -1;
    position += QOS21BlockLength(data + position);
  }
  position += kQOS21Tail;
  return position <= available ? static_cast<int>(position) : -1;
}

int ReadQOSReport(const std::uint8_t* body, std::size_t bodyLength, std::uint16_t kind,
                  std::size_t dataOffset, std::uint8_t* report, std::size_t reportSize) {
  const int taken = QOSDataLength(body, bodyLength, kind, dataOffset);
  if (taken < 0) return taken;
  if (report == nullptr || reportSize < kQOSDataMax) return -1;
  // The whole kQOSDataMax area is cleared, so the unused end of a 64-byte block's 72-byte slot
  // stays zero.
  std::memset(report, 0, kQOSDataMax);
  const std::uint8_t* data = body + dataOffset;
  if (kind != kQOSKindDetail4GLTE) {
    std::memcpy(report, data, static_cast<std::size_t>(taken));
    return taken;
  }
  std::memcpy(report, data, kQOS21Head);
  std::size_t from = kQOS21Head;
  std::size_t to = kQOS21Head;
  for (int block = 0; block < kQOS21Blocks; ++block) {
    const std::size_t length = QOS21BlockLength(data + from);
    std::memcpy(report + to, data + from, length);
    from += length;
    // Every block lands in a 72-byte slot whatever its length. For example, markers 4, 0, 4 read
    // the tail from 256 in the body but place it at 48 + 3 × 72 = 264 in the report.
    to += kQOS21LongBlock;
  }
  std::memcpy(report + to, data + from, kQOS21Tail);
  // Returns the bytes consumed from the body, not the widened length.
  return taken;
}

int BuildAlarmAck(std::uint8_t* message, std::size_t capacity, std::size_t receivedBodyLength,
                  int ackKind, int& extra) {
  extra = 0;
  // The acknowledgement is built over the received alarm body, so that body must be complete.
  if (message == nullptr || receivedBodyLength < kAlarmDataSize || !Fits(capacity, kAlarmDataSize))
    return -1;
  std::uint8_t* body = message + kCommBodyOffset;
  // The voice bit is read before any byte of the body is changed.
  const bool voice = (body[kAlarmVoice] & 0x01) != 0;
  // The reply type is the received type with the top bit set: 0x0012 becomes 0x8012.
  WriteBE16(body + kTypeOffset, static_cast<std::uint16_t>(ReadBE16(body) | kReplyTypeBit));
  WriteBE16(body + kDataLengthOffset, 4);
  // Echoes the alarm's two token bytes as the first data bytes.
  body[12] = body[kAlarmAckToken];
  body[13] = body[kAlarmAckToken + 1];
  // Only a full ack of a voice alarm asks for voice; extra hands the same value to the caller.
  if (ackKind == kAckFull && voice) {
    body[14] = kAckVoiceFull;
    extra = kAckVoiceFull;
  } else {
    body[14] = 0;
  }
  body[15] = static_cast<std::uint8_t>(ackKind);
  return kAckSize;
}

int BuildCheckInAnswer(std::uint8_t* message, std::size_t capacity, bool requestQOS) {
  if (message == nullptr || !Fits(capacity, kCheckInAnswerSize)) return -1;
  std::uint8_t* body = message + kCommBodyOffset;
  WriteBE16(body + kTypeOffset, kBodyCheckInAnswer);
  WriteBE16(body + kDataLengthOffset, 2);
  // The single data word either asks for QOS data or is 0.
  WriteBE16(body + kBodyHeaderSize, requestQOS ? kQOSRequestData : 0);
  WriteBodyLengthField(message, kCheckInAnswerSize);
  return kCheckInAnswerSize;
}

int BuildRegistrationResult(std::uint8_t* message, std::size_t capacity, std::uint8_t result,
                            bool secondaryNotice) {
  if (message == nullptr || !Fits(capacity, kRegistrationResultSize)) return -1;
  std::uint8_t* body = message + kCommBodyOffset;
  WriteBE16(body + kTypeOffset, kBodyRegistrationResult);
  // The result is sent as a word with a zero high byte, matching data length 2.
  body[12] = 0;
  body[13] = result;
  // The request's key data lies here; nothing of it goes back.
  std::memset(body + 14, 0, kRegistrationResultSize - 14);
  std::uint16_t dataLength = 2;
  // Only a successful registration carries the notice. sizeof counts the terminator but the data
  // length does not, so a 10-character notice gives 2 + 11 − 1 = 12.
  if (result == kRegistered && secondaryNotice) {
    std::memcpy(body + 14, kSecondaryNotice, sizeof kSecondaryNotice);
    dataLength = static_cast<std::uint16_t>(dataLength + sizeof kSecondaryNotice - 1);
  }
  WriteBE16(body + kDataLengthOffset, dataLength);
  return kRegistrationResultSize;
}

int BuildSessionReply(std::uint8_t* message, std::size_t capacity, const SessionReply& reply,
                      bool& sessionData) {
  sessionData = false;
  // Capacity is checked against the config reply size for every request type.
  if (message == nullptr || !Fits(capacity, kConfigReplySize)) return -1;
  std::uint8_t* body = message + kCommBodyOffset;
  std::uint16_t kind = kKindSessionCommand;
  int length = 0;
  // Types 1, 3 and 4 echo a value, 5 and 6 a text, and 7 a check-in answer asking for QOS data.
  // Type 2 copies the stored session data as is and switches the outer kind.
  switch (reply.requestType) {
    case 1: length = CommandReply(body, kBodyAccountStatus, reply); break;
    case 3: length = CommandReply(body, kBodyTelnetFtp, reply); break;
    case 4: length = CommandReply(body, kBodyForceTest, reply); break;
    case 7:
      WriteBE16(body + kTypeOffset, kBodyCheckInAnswer);
      WriteBE16(body + kCityOffset, reply.city);
      WriteBE16(body + kCsidOffset, reply.csid);
      WriteBE16(body + kAccountOffset, reply.account);
      WriteBE16(body + kDataLengthOffset, 2);
      WriteBE16(body + kBodyHeaderSize, kQOSRequestData);
      length = kCheckInAnswerSize;
      break;
    case 5: length = TextReply(body, kBodyGetCode, reply, kGetCodeReplySize); break;
    case 6: length = TextReply(body, kBodySubscriberConfig, reply, kConfigReplySize); break;
    case 2:
      std::memcpy(body, reply.sessionData.data(), kSessionDataSize);
      kind = kKindSessionData;
      length = static_cast<int>(kSessionDataSize);
      sessionData = true;
      break;
    // An unknown request type returns 0 and leaves the outer header untouched.
    default: return 0;
  }
  // The kind word at outer offset 12 is little-endian like the body length field.
  WriteLE16(message + 12, kind);
  WriteBodyLengthField(message, length);
  return length;
}
