#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The bodies of communicator messages (at offset 48 of a message; see
// CommunicatorMessage.h): the 12-byte body header, the body types, the
// 41-byte alarm data, the quality-of-service data and the reply bodies. All
// body fields are big-endian. Every function checks the lengths it is given
// and reads or writes nothing outside them.

inline constexpr std::size_t kBodyHeaderSize = 12;

// Body types.
inline constexpr std::uint16_t kBodyAlarm = 0x0001;
inline constexpr std::uint16_t kBodyDelayedAlarm = 0x0201;
inline constexpr std::uint16_t kBodyAbort = 0x0301;
inline constexpr std::uint16_t kBodyUpdate = 0x0401;
inline constexpr std::uint16_t kBodyLateCheckIn = 0x0002;
inline constexpr std::uint16_t kBodySupervision = 0x0003;
inline constexpr std::uint16_t kBodyRegistration = 0x0005;
inline constexpr std::uint16_t kBodyAck = 0x8001;
inline constexpr std::uint16_t kBodyDelayedAck = 0x8201;
inline constexpr std::uint16_t kBodyCheckInAnswer = 0x8003;
inline constexpr std::uint16_t kBodyRegistrationResult = 0x8005;
inline constexpr std::uint16_t kBodyAccountStatus = 0x8006;
inline constexpr std::uint16_t kBodyTelnetFtp = 0x8007;
inline constexpr std::uint16_t kBodyForceTest = 0x8008;
inline constexpr std::uint16_t kBodyGetCode = 0x800E;
inline constexpr std::uint16_t kBodySubscriberConfig = 0x800F;

// The body header: type, city, CSID, account, sequence, data length.
struct BodyHeader {
  std::uint16_t type = 0, city = 0, csid = 0, account = 0, sequence = 0, dataLength = 0;
};
// Reads the header of body[bodyLength]; false when bodyLength is below 12.
bool ReadBodyHeader(const std::uint8_t* body, std::size_t bodyLength, BodyHeader& header);

// The message type of a received message: the body's first word for a typed
// kind (0x9E78 to 0x9F77) when the message holds it, kMessageTypePing for
// kind 0, kMessageTypeNone for any other kind or a typed message too short
// for its type.
inline constexpr int kMessageTypePing = 0;
inline constexpr int kMessageTypeNone = -1;
int MessageType(const std::uint8_t* message, std::size_t length);

// Alarm data (types 0x0001 and 0x0201), offsets within the body.
inline constexpr std::size_t kAlarmDataSize = 41;
inline constexpr std::size_t kAlarmPanelIds = 12;    // 6 bytes: city, CSID, account
inline constexpr std::size_t kAlarmEventCode = 18;   // 5 bytes, packed digits
inline constexpr std::size_t kAlarmAckToken = 23;    // 2 bytes, returned in the ACK
inline constexpr std::size_t kAlarmVoice = 25;       // bit 0: voice session follows
inline constexpr std::size_t kAlarmEventTime = 27;   // month, day, year-2000, h, m, s
inline constexpr std::size_t kAlarmZeroByte = 33;
inline constexpr std::size_t kAlarmSource = 34;
inline constexpr std::size_t kAlarmDelay = 37;       // seconds, type 0x0201
inline constexpr std::uint8_t kAlarmSourceCommunicator = 0xFE;

// True when the alarm's voice bit is set; false for a body shorter than 41.
bool AlarmVoiceBit(const std::uint8_t* body, std::size_t bodyLength);
// The delay in seconds of a delayed alarm; -1 for a body shorter than 41.
int AlarmDelaySeconds(const std::uint8_t* body, std::size_t bodyLength);
// Overwrites the event time with the UTC reception time `utc` (year from
// 2000), byte 33 with 0 and the source byte with 0xFE. False, writing
// nothing, for a body shorter than 41.
struct UtcTime {
  int year, month, day, hour, minute, second;
};
bool StampAlarmReception(std::uint8_t* body, std::size_t bodyLength, const UtcTime& utc);

// Quality-of-service data. A supervision body carries its kind at body
// offset 12 and the data from offset 14; a late check-in with data length
// 100 carries simple (kind 2) data from offset 24.
inline constexpr std::size_t kSupervisionQOSKind = 12;
inline constexpr std::size_t kSupervisionQOSData = 14;
inline constexpr std::size_t kLateCheckInQOSData = 24;
inline constexpr std::uint16_t kLateCheckInQOSLength = 100;
inline constexpr std::uint16_t kQOSKindSimple = 2;
inline constexpr std::uint16_t kQOSKindRequest = 4;
inline constexpr std::uint16_t kQOSKindDetail4GLTE = 21;
// The most bytes any kind takes (kind 21 with three long cell blocks), and
// the size of the stored layout of every kind (ReadQOSReport).
inline constexpr std::size_t kQOSDataMax = 48 + 3 * 72 + 101;
inline constexpr int kQOSNoData = -2;  // a kind that saves nothing

// The number of data bytes a kind takes: 88, 255, 0, 104, 328, 84, 189, 120
// or 109 for kinds 2, 3, 4, 8, 9, 18, 19, 20, 22; -1 for kind 21, whose
// length depends on its cell blocks (QOSDataLength); kQOSNoData for others.
int QOSByteCount(std::uint16_t kind);
// The bytes the QOS data of `kind` at body offset `dataOffset` takes within
// body[bodyLength]: the fixed count, or for kind 21 48 bytes, three cell
// blocks (72 bytes when the block's first 4 bytes, a little-endian int32,
// are 4, else 64) and 101 bytes. kQOSNoData for a kind that saves nothing,
// -1 when the body is too short.
int QOSDataLength(const std::uint8_t* body, std::size_t bodyLength, std::uint16_t kind,
                  std::size_t dataOffset = kSupervisionQOSData);
// Copies the QOS data of `kind` at body offset `dataOffset` into
// report[reportSize] (at least kQOSDataMax) in its stored layout, the
// rest of the first kQOSDataMax bytes zero: the bytes as received, except
// that kind 21 keeps each cell block in a 72-byte slot (at 48, 120 and 192;
// a 64-byte block is followed by 8 zero bytes) and its last 101 bytes at
// 264. Returns the bytes taken from the body as QOSDataLength does;
// kQOSNoData or -1 write nothing, and so does a report below
// kQOSDataMax (-1).
int ReadQOSReport(const std::uint8_t* body, std::size_t bodyLength, std::uint16_t kind,
                  std::size_t dataOffset, std::uint8_t* report, std::size_t reportSize);

// The reply bodies. Each is built in the request's message buffer
// message[capacity] at offset 48 over the request's body, whose header
// fields are kept as stated; each returns the reply body length, or -1
// (nothing written) when the buffer or the received body is too short.

inline constexpr int kAckFull = 2;
inline constexpr int kAckPartial = 1;
inline constexpr int kAckSize = 16;
inline constexpr std::uint8_t kAckVoiceFull = 3;
// The acknowledgement over the first 16 bytes of an alarm body of
// `receivedBodyLength` bytes (at least 41): the type's top bit set, data
// length 4, the acknowledgement token, byte 14 = 3 for a FULL
// acknowledgement of an alarm with the voice bit (else 0), byte 15 the kind
// (kAckFull or kAckPartial). `extra` becomes 3 in the voice case, else 0.
int BuildAlarmAck(std::uint8_t* message, std::size_t capacity, std::size_t receivedBodyLength,
                  int ackKind, int& extra);

inline constexpr int kCheckInAnswerSize = 14;
inline constexpr std::uint16_t kQOSRequestData = 0x001A;
// Type 0x8003, data length 2, data 0 (or 0x001A to ask for QOS data); the
// body length field at offset 46 becomes 14.
int BuildCheckInAnswer(std::uint8_t* message, std::size_t capacity, bool requestQOS);

inline constexpr int kRegistrationResultSize = 54;
inline constexpr char kSecondaryNotice[] = "SUPERVISION ENABLED ON SEC CS";
inline constexpr std::uint8_t kRegistered = 0;
inline constexpr std::uint8_t kRegistrationDatabaseError = 1;
inline constexpr std::uint8_t kNotRegistered = 3;
inline constexpr std::uint8_t kRegistrationRefused = 4;
// Type 0x8005, data length 2, a zero byte and `result`; when the result is
// 0 and `secondaryNotice` is set, kSecondaryNotice and a terminator follow
// at body offset 14 and the data length grows by 29. Bytes up to 54 beyond
// the data are zeroed.
int BuildRegistrationResult(std::uint8_t* message, std::size_t capacity, std::uint8_t result,
                            bool secondaryNotice);

// A pending session request to answer (request types 1 to 7).
struct SessionReply {
  int requestType = 0;
  std::uint16_t city = 0, csid = 0, account = 0;  // from the subscriber's record
  std::uint8_t value = 0;                          // types 1, 3, 4
  std::string_view text;                           // types 5 (59), 6 (74)
  std::array<std::uint8_t, 80> sessionData{};      // type 2
};
inline constexpr std::size_t kSessionDataSize = 80;
// Writes the session reply of `reply.requestType`: body, message kind at
// offset 12 and body length at offset 46 (13, 14, 72, 80 or 87). The
// sequence stays as received. Sets `sessionData` for type 2. Returns the
// body length, 0 for a type without reply (an empty reply), -1 when the
// buffer is too short.
int BuildSessionReply(std::uint8_t* message, std::size_t capacity, const SessionReply& reply,
                      bool& sessionData);
