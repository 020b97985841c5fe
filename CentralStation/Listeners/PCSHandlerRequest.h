#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "CommonOVLCrypto/Crypt.h"
#include "data/DbRecords.h"

// The steps of HandleRecvData, each over the one request it handles. Inside
// the module only.

// What the look-up of the sender's subscriber gave. The handler treats
// every case but kFound as an unknown communicator.
enum class SubscriberLookup {
  kFound,         // the subscriber of the MAC
  kUnknown,       // the database holds no subscriber of the MAC
  kDatabaseDown,  // the database could not be asked, or its call failed
  kNotLookedUp,   // direct mode looks nothing up
};

// The cipher of one message: the shared one (kept alive for the message) or
// one made for it.
struct MessageCipher {
  std::shared_ptr<const Crypt> shared;
  std::unique_ptr<Crypt> own;
  const Crypt* Get() const { return own ? own.get() : shared.get(); }
};

// One communicator request while it is handled: what came in, what each
// step found, and what the answer carries.
struct PCSRequest {
  PCSRequest(PCSProtocol& pcs, const IPConnectionInfo& info, std::uint8_t* message, int length,
             int selector, JournalTicket* kept)
      : pcs(pcs), info(info), message(message), length(length), selector(selector), kept(kept) {}

  PCSProtocol& pcs;
  const IPConnectionInfo& info;
  std::uint8_t* const message;  // kCommBufferSize bytes; the reply is built here
  const int length;             // of the request
  const int selector;           // the header's cipher selector
  JournalTicket* const kept;    // as for HandleRecvData

  // Framing: the header as received and the sender's MAC as text.
  CommHeader header;
  char macText[13] = {};
  const std::uint8_t* Mac() const { return message + kCommMacOffset; }

  // Look-up: what it gave and, when it found the subscriber, its account
  // status, its record and its key data (null when none is valid).
  SubscriberLookup lookup = SubscriberLookup::kNotLookedUp;
  bool Known() const { return lookup == SubscriberLookup::kFound; }
  int status = 0;
  SubscriberRec subscriber;
  std::unique_ptr<SubscriberKeys> keys;

  // Deciphering: the message's cipher; the body's length and type once the
  // CRC holds.
  MessageCipher cipher;
  int bodyLength = 0;
  int type = 0;
  // The cipher of a reply built here; null when the reply goes plain.
  const Crypt* ReplyCipher() const { return header.Enciphered() ? cipher.Get() : nullptr; }

  // Direct mode 1: the alarm was received before; when that first one is
  // still held back until the journal keeps it (it may yet be taken out),
  // the wait for its entry, which this reply must wait for too.
  bool duplicate = false;
  JournalTicket firstKept;
  // The reply carries session data.
  bool sessionData = false;
  // The acknowledgement and its extra bits.
  HandleResult result;
};

// Shared by the steps (PCSHandler.cpp).
// The account as four hex digits.
void AccountText(std::uint16_t account, char out[5]);
// The body header, all 0 when the body is shorter than one.
BodyHeader Header(const std::uint8_t* message, int bodyLength);

// Frame (PCSHandlerFrame.cpp): checks the framing and the sender's MAC and
// reads the header; false (traced) for a request to close unanswered.
bool FrameRequest(PCSRequest& r);

// Look-up (PCSHandlerLookup.cpp): the subscriber of the MAC from the
// database into the request's record and keys, except in direct mode,
// which looks nothing up.
SubscriberLookup LookUpSubscriber(PCSRequest& r);

// Decipher (PCSHandlerCipher.cpp): makes the message's cipher, deciphers
// and checks the CRC. A request whose CRC fails is left as received.
enum class DecipherOutcome { kDeciphered, kRejected, kBadCrc };
DecipherOutcome DecipherRequest(PCSRequest& r);

// What an action made of a deciphered request, as AnswerRequest turns it
// into the request's HandleResult: kReply with the reply body of `body`
// bytes at offset 48 (16, 14, 54, …; 0 for an empty reply), kNoReply (the
// connection closes unanswered, except that a ping gets an empty reply), or
// kHeld (the queued alarm record holds the finished reply, see
// ProcessAlarm).
struct StepResult {
  HandleOutcome outcome = HandleOutcome::kNoReply;
  int body = 0;  // of kReply

  static StepResult Reply(int body) { return {HandleOutcome::kReply, body}; }
  static StepResult EmptyReply() { return Reply(0); }
  static StepResult NoReply() { return {}; }
  static StepResult Held() { return {HandleOutcome::kHeld, 0}; }
  // The body a builder of the codec wrote: its length, or -1 when it wrote
  // nothing (no reply).
  static StepResult Built(int length) { return length < 0 ? NoReply() : Reply(length); }
};

// Dispatch (PCSHandlerDispatch.cpp): the action by direct mode, subscriber
// and message kind.
StepResult DispatchRequest(PCSRequest& r);
// The action by body type of a typed message.
StepResult ProcessMessage(PCSRequest& r);

// Alarms (PCSHandlerAlarm.cpp).
// An alarm (0x0001, acknowledged FULL) or delayed alarm (0x0201,
// acknowledged PARTIAL), queued; a duplicate is acknowledged unqueued.
// When the reply of a 0x0001 TCP alarm is held for the automation's
// acknowledgement (PCSDispatcherHooks::holdAlarmReply), the finished reply
// is stored in the queued record's raw message, the record owns the
// connection (info.socket) and the step answers kHeld, also when the record
// could not be queued: freeing it closed the connection without a reply.
StepResult ProcessAlarm(PCSRequest& r, std::uint16_t type);
// Direct mode 1: an abort or update of a delayed alarm, acknowledged FULL.
StepResult ProcessAbortOrUpdate(PCSRequest& r);
// The acknowledgement of an alarm body at offset 48 (kind 2 FULL or 1
// PARTIAL) over its first 16 bytes, copied into the result's ack with its
// extra bits; body bytes the message does not hold (bodyLength below 41)
// count as 0. A reply of 16 bytes.
StepResult BuildAlarmMessageACK(PCSRequest& r, int bodyLength, int ackKind);

// Check-ins (PCSHandlerCheckIn.cpp).
StepResult ProcessLateCheckIn(PCSRequest& r);
StepResult ProcessSupervision(PCSRequest& r);
// The last-heard update of the known subscriber (PData::PostCheckIn: in the
// engine written after the reply); a restore raises the restore event with
// the receiver and group numbers as soon as the update returns it. False
// when an update made at once failed.
bool PCSSupervision(PCSRequest& r);

// Registration (PCSHandlerRegistration.cpp).
StepResult ProcessRegistration(PCSRequest& r);

// Session requests (PCSHandlerSession.cpp): reads the subscriber's pending
// session request and, when there is one, writes its reply into the message
// (city, CSID and account from the subscriber's record) and answers it.
// Nothing, touching nothing, when none is pending.
std::optional<StepResult> TakeSessionRequest(PCSRequest& r);

// Reply (PCSHandlerReply.cpp).
// A request whose CRC failed goes back as received (with the recovery flag
// in recovery mode).
HandleResult AnswerBadCrc(PCSRequest& r);
// The answer of what DispatchRequest made of the request: held, none
// (except for a ping, which gets an empty reply), or the reply built around
// its body and enciphered as the request was.
HandleResult AnswerRequest(PCSRequest& r, StepResult step);
