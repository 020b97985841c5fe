#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "CentralStation/Codec/CommunicatorBodies.h"
#include "data/DbId.h"

// The in-memory record of one alarm from its arrival to its storage. The
// record is a plain value: copying it copies every field (never depend on
// its size). Only the record held through an AlarmRecPtr owns the
// communicator connection in `socket`: freeing it closes that socket once.
// A copy never closes anything.

// Flag bits.
inline constexpr std::uint16_t kAlarmLocal = 0x0001;         // owes no ACK to the network service
inline constexpr std::uint16_t kAlarmDelivered = 0x0004;     // the automation is done with it
inline constexpr std::uint16_t kAlarmAcknowledged = 0x0008;  // dropped without it: lost
inline constexpr std::uint16_t kAlarmComplete = 0x0010;      // nothing more changes; may be saved
inline constexpr std::uint16_t kAlarmPending = 0x0040;       // sent, waiting for the automation's ACK
inline constexpr std::uint16_t kAlarmSaved = 0x0080;         // stored (or not wanted); may be removed
inline constexpr std::uint16_t kAlarmDelayed = 0x0100;
inline constexpr std::uint16_t kAlarmDue = 0x0200;           // a delayed alarm's delay has run out

// The flags creators set.
inline constexpr std::uint16_t kFlagsCommunicatorAlarm = 0x0011;  // also event alarms
inline constexpr std::uint16_t kFlagsDelayedAlarm = 0x0101;
inline constexpr std::uint16_t kFlagsUpdateAlarm = 0x0311;
inline constexpr std::uint16_t kFlagsSessionAlarm = 0x0000;

// Save and removal conditions (the alarm-save thread).
inline constexpr std::uint16_t kAlarmSaveMask = 0x0019;    // all set: may be saved
inline constexpr std::uint16_t kAlarmRemoveMask = 0x001D;  // all set, saved, not pending: removable

// Message types of the record.
inline constexpr int kRecTypeOther = 0;  // session records and event alarms
inline constexpr int kRecTypeAlarm = 0x001;
inline constexpr int kRecTypeDelayed = 0x201;
inline constexpr int kRecTypeUpdate = 0x401;

// Body offsets of the body header fields (big-endian words).
inline constexpr std::size_t kBodyTypeOffset = 0;
inline constexpr std::size_t kBodyCityOffset = 2;
inline constexpr std::size_t kBodyCSIDOffset = 4;
inline constexpr std::size_t kBodyAccountOffset = 6;
inline constexpr std::size_t kBodySequenceOffset = 8;

// Body type written when a record is acknowledged back to the network service.
inline constexpr std::uint16_t kBodyAckedToService = 0x0101;
inline constexpr std::uint16_t kBodyServiceAlarm = 0x8101;
inline constexpr std::size_t kAlarmResultByte = 26;  // ACK result to the network service

// Body source byte (offset kAlarmSource).
inline constexpr std::uint8_t kAlarmSourceReceiver = 0xFF;

// Automation states.
inline constexpr int kAutomationStateMade = 1;
inline constexpr int kAutomationStateUpdate = 2;

// Connection kinds.
inline constexpr int kConnectionOther = 0;
inline constexpr int kConnectionTCP = 1;
inline constexpr int kConnectionUDP = 2;

// Field sizes.
inline constexpr std::size_t kLocalTimeSize = 6;
inline constexpr std::size_t kAutomationTextSize = 30;
inline constexpr std::size_t kDescriptionSize = 50;
inline constexpr std::size_t kDisplayTextSize = 60;
inline constexpr std::size_t kIPTextSize = 20;
inline constexpr std::size_t kMACTextSize = 13;
inline constexpr std::size_t kRawMessageSize = 256;
inline constexpr std::size_t kAutomationAnswerSize = 10;
inline constexpr std::size_t kEventTextSize = 100;
inline constexpr std::size_t kRecordKeySize = 16;

struct AlarmRec {
  std::uint8_t body[kAlarmDataSize] = {};  // alarm body as received (CommunicatorBodies.h)
  std::uint16_t flags = 0;
  std::uint8_t localTime[kLocalTimeSize] = {};  // year-2000, month, day, hour, minute, second
  std::uint16_t rxLine = 0;
  std::int32_t prefixLength = 0;             // receiver and account part of the automation text
  char automationText[kAutomationTextSize] = {};
  char description[kDescriptionSize] = {};
  char displayText[kDisplayTextSize] = {};
  std::int32_t automationState = 0;
  int socket = -1;                           // held communicator connection, -1 none
  std::uint16_t peerPort = 0;
  std::int32_t automationPort = 0;
  char peerIP[kIPTextSize] = {};
  char macText[kMACTextSize] = {};           // 12 lower-case hex digits
  std::uint8_t rawMessage[kRawMessageSize] = {};
  std::int32_t rawLength = 0;
  std::uint8_t automationAnswer[kAutomationAnswerSize] = {};
  std::uint32_t receiverNumber = 0;
  std::uint32_t groupNumber = 0;
  std::int32_t messageType = kRecTypeOther;
  std::int32_t delay = 0;                    // seconds
  std::int64_t dueTime = 0;                  // seconds since 1970
  DbId sharedId = DbId::None();              // row in the shared-alarm table, or none
  std::int32_t ackExtra = 0;                 // 3 when the ACK asks for a voice call-back
  std::uint8_t eventText[kEventTextSize] = {};
  std::uint16_t originBits = 0;              // header bits 0x3E00
  char localIP[kIPTextSize] = {};
  std::int32_t connectionKind = kConnectionOther;
  // The alarm's identity, random, given by the queue when the record is
  // first queued and kept through a restart; its history row keeps it, so
  // that a record stored twice leaves one row. All zero: none given.
  std::uint8_t recordKey[kRecordKeySize] = {};
  std::uint64_t id = 0;                      // stable id given by the queue, 0 before
  // An answer to the network service for it is out, sent without the
  // queue lock (SourceAnswers.h): no other is sent meanwhile.
  bool serviceAnswerOut = false;
  // What its shared-alarm row is still to be told of the automation's ACK
  // (kSharedRowOwes... bits, SourceAnswers.h); 0 nothing.
  std::uint8_t sharedRowOwed = 0;
};

// Closes the record's held connection when there is one and sets it to -1.
void CloseAlarmSocket(AlarmRec& rec);

// Frees a record, closing its held connection first.
struct AlarmRecDeleter {
  void operator()(AlarmRec* rec) const;
};
using AlarmRecPtr = std::unique_ptr<AlarmRec, AlarmRecDeleter>;

// A new record with every field at its initial value (zero, socket -1,
// shared id none).
AlarmRecPtr MakeAlarmRec();

// A record may be saved when it is local, acknowledged and complete and not
// yet saved; it may be removed when it is saved, not pending, and local,
// delivered, acknowledged and complete.
bool AlarmMayBeSaved(std::uint16_t flags);
bool AlarmMayBeRemoved(std::uint16_t flags);

// Big-endian 16-bit body fields; `offset` + 2 must lie within the body.
std::uint16_t BodyWord(const AlarmRec& rec, std::size_t offset);
void SetBodyWord(AlarmRec& rec, std::size_t offset, std::uint16_t value);
