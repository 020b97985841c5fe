#pragma once
#include <cstdint>

#include "foundation/IPConnectionInfo.h"

class Crypt;
class PCSProtocol;
struct JournalTicket;
struct SubscriberRec;

// The handling of one framed communicator message: sender check, subscriber
// look-up, cipher, CRC, the action by message kind and type, and the reply,
// built in the request's own buffer. Called from the listeners' request
// workers, several at once (never two for one MAC at a time); each call
// owns its buffer and its per-message cipher.

inline constexpr int kAckCopySize = 16;
// Bits of the acknowledgement extra handed back to the listener.
inline constexpr int kAckExtraResetConnection = 1;  // reset the TCP connection at close
inline constexpr int kAckExtraVoiceEvent = 2;       // raise the voice event after the reply

// The registration body (type 0x0005), 292 bytes of big-endian fields.
#pragma pack(push, 1)
struct RegistrationRec {
  std::uint8_t bodyHeader[12];    // type, city, CSID, account, sequence, data length
  std::uint8_t unread1[12];
  std::uint8_t supervisionTime[4];  // hours (16-bit), minutes, seconds; FF FF FF FF none
  std::uint8_t unread2[8];
  std::uint8_t keyData[256];      // the communicator's key data
};
#pragma pack(pop)
static_assert(sizeof(RegistrationRec) == 292);

// Handles message[length] (framed by the TCP listener's ReadRequestPart or
// by VerifySenderUDP; the buffer holds kCommBufferSize bytes) with the header's cipher selector (0 or
// 64). Returns the reply length in message with `send` set; 0 with `send`
// clear when the reply is held for the automation's acknowledgement (the
// alarm record then owns the connection, and has closed it when it could
// not be queued); -1 for no reply (close). `ack`
// receives the 16-byte acknowledgement of an alarm and `extra` its
// kAckExtra bits (3 for a FULL acknowledgement of a voice alarm). Without
// `kept`, an alarm's reply is returned once the alarm queue's journal keeps
// the alarm; with it, at once, and `*kept` holds what the reply must wait
// for (JournalTicket::Wait) before it is sent.
int HandleRecvData(PCSProtocol& pcs, const IPConnectionInfo& info, std::uint8_t* message,
                   int length, int selector, bool& send, std::uint8_t ack[kAckCopySize],
                   int& extra, JournalTicket* kept = nullptr);

// The action of a deciphered, CRC-checked typed message whose body holds
// bodyLength bytes (total - pad - 50): writes the reply body at offset 48
// and returns its length (16, 14 or 54), 0 for an empty reply, or -1 for no
// reply. `status` is the subscriber's account status (-1 unknown).
// `replyCipher` enciphers a reply built here (null: the reply is plain).
// `held` is set when the reply of a type-1 TCP alarm is held for the
// automation's acknowledgement (PCSDispatcherHooks::holdAlarmReply): the
// finished reply is then stored in the queued record's raw message and the
// record owns the connection (info.socket); when the record could not be
// queued it was freed, which closed the connection without a reply.
// `kept` as for HandleRecvData.
int ProcessMessage(PCSProtocol& pcs, std::uint8_t* message, const char* macText, int status,
                   int bodyLength, const IPConnectionInfo& info, bool duplicate,
                   std::uint8_t ack[kAckCopySize], int& extra, const Crypt* replyCipher,
                   bool& held, JournalTicket* kept = nullptr);

// The acknowledgement of an alarm body at offset 48 (kind 2 FULL or 1
// PARTIAL) over its first 16 bytes, copied into `ack`; body bytes the
// message does not hold (bodyLength below 41) count as 0. Returns 16.
int BuildAlarmMessageACK(std::uint8_t* message, int bodyLength, int ackKind,
                         std::uint8_t ack[kAckCopySize], int& extra);

// The last-heard update of a known subscriber from its supervision or other
// message (PData::PostCheckIn: in the engine written after the reply); a
// restore raises the restore event with `pcs`'s receiver and group numbers
// as soon as the update returns it. False when an update made at once
// failed.
bool PCSSupervision(const PCSProtocol& pcs, double subscriberId, const char* macText,
                    const std::uint8_t* message, int length, const IPConnectionInfo& info);
