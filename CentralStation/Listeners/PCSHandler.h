#pragma once
#include <cstdint>

#include "foundation/IPConnectionInfo.h"

class PCSProtocol;
struct JournalTicket;

// The handling of one framed communicator message: sender check, subscriber
// look-up, cipher, CRC, the action by message kind and type, and the reply,
// built in the request's own buffer. Called from the listeners' request
// workers, several at once (never two for one MAC at a time); each call
// owns its buffer and its per-message cipher. The steps are declared in
// PCSHandlerRequest.h.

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

// What HandleRecvData made of a request.
enum class HandleOutcome {
  kNoReply,  // nothing to send: close the connection
  kHeld,     // the alarm record holds the reply and owns the connection
  kReply,    // the reply is in the request's buffer
};
struct HandleResult {
  HandleOutcome outcome = HandleOutcome::kNoReply;
  int length = 0;                       // of the reply (kReply)
  int extra = 0;                        // kAckExtra bits of an alarm's acknowledgement
  std::uint8_t ack[kAckCopySize] = {};  // the 16-byte acknowledgement of an alarm
};

// Handles message[length] (framed by the TCP listener's ReadRequestPart or
// by VerifySenderUDP; the buffer holds kCommBufferSize bytes) with the
// header's cipher selector (0 or 64): frame, look-up, decipher, the action
// by message kind and type, and the reply in the buffer. kHeld when the
// reply is held for the automation's acknowledgement (the alarm record then
// owns the connection, and has closed it when it could not be queued).
// `extra` is 3 for a FULL acknowledgement of a voice alarm. Without `kept`,
// an alarm's reply is returned once the alarm queue's journal keeps the
// alarm; with it, at once, and `*kept` holds what the reply must wait for
// (JournalTicket::Wait) before it is sent.
HandleResult HandleRecvData(PCSProtocol& pcs, const IPConnectionInfo& info, std::uint8_t* message,
                            int length, int selector, JournalTicket* kept = nullptr);
