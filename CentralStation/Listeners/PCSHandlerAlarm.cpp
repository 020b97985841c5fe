// Alarms: the alarm bodies, their acknowledgement, and direct mode 1's
// aborts and updates of delayed alarms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/Trace.h"

namespace {

// Zeroes the body bytes from bodyLength up to `size` so that fixed-layout
// reads of a short body see 0 rather than the CRC, padding or stale bytes.
void ZeroBodyTail(std::uint8_t* message, int bodyLength, std::size_t size) {
  const std::size_t from = bodyLength > 0 ? static_cast<std::size_t>(bodyLength) : 0;
  if (from < size) std::memset(message + kCommBodyOffset + from, 0, size - from);
}

void FillLocalTime(AlarmRec& rec, std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  rec.localTime[0] = static_cast<std::uint8_t>(local.tm_year - 100);
  rec.localTime[1] = static_cast<std::uint8_t>(local.tm_mon + 1);
  rec.localTime[2] = static_cast<std::uint8_t>(local.tm_mday);
  rec.localTime[3] = static_cast<std::uint8_t>(local.tm_hour);
  rec.localTime[4] = static_cast<std::uint8_t>(local.tm_min);
  rec.localTime[5] = static_cast<std::uint8_t>(local.tm_sec);
}

UtcTime UtcOf(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  return UtcTime{utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour,        utc.tm_min,     utc.tm_sec};
}

// Whether the alarm may be taken: in direct mode 1 always; else its city
// and CSID must be accepted and, except in direct mode 2, its subscriber
// enabled or substitutable.
bool AlarmAccepted(const PCSRequest& r, const BodyHeader& h) {
  if (DirectMode == 1) return true;
  if (!r.pcs.AcceptCityCSID(h.city, h.csid)) {
    TracePrintf(0, "PCS: MAC %.13s Invalid City and CSID", r.macText);
    return false;
  }
  if (DirectMode != 2 && r.status != 1 && r.status != 3) {
    TracePrintf(0, "PCS: MAC %.13s Account Status not enabled or substitutable", r.macText);
    return false;
  }
  return true;
}

// The alarm record of the message, as received now.
AlarmRecPtr MakeAlarmRecord(PCSRequest& r, std::uint16_t type) {
  const bool delayed = type == kBodyDelayedAlarm;
  std::uint8_t* message = r.message;
  // Everything the message holds: header, body, CRC (the padding after it
  // is not needed).
  const std::size_t messageBytes = kCommBodyOffset + static_cast<std::size_t>(r.bodyLength) + 2;
  AlarmRecPtr rec = MakeAlarmRec();
  if (r.pcs.Settings().AlarmHistorySave() != 2) {
    std::memcpy(rec->eventText, message, std::min<std::size_t>(89, messageBytes));
    CommHeader header;
    ReadCommHeader(message, messageBytes, header);
    rec->originBits = header.Origin();
  }
  if (delayed) {
    // The stored message is cut to its field; header, alarm body and CRC
    // take 91 bytes of it.
    rec->rawLength = static_cast<std::int32_t>(std::min(messageBytes, kRawMessageSize));
    std::memcpy(rec->rawMessage, message, static_cast<std::size_t>(rec->rawLength));
    rec->delay =
        AlarmDelaySeconds(message + kCommBodyOffset, static_cast<std::size_t>(r.bodyLength));
    TracePrintf(0, "PCS: MAC %.13s Alarm Message Delay time = %d", r.macText, rec->delay);
  }
  rec->automationState = kAutomationStateMade;
  std::snprintf(rec->macText, sizeof rec->macText, "%.12s", r.macText);
  const ReceiverIdentity id = r.pcs.Identity();
  rec->receiverNumber = id.receiverNumber;
  rec->groupNumber = id.groupNumber;
  rec->messageType = type;
  std::snprintf(rec->peerIP, sizeof rec->peerIP, "%.15s", r.info.peerIP);
  rec->peerPort = r.info.peerPort;
  std::snprintf(rec->localIP, sizeof rec->localIP, "%.15s", r.info.localIP);
  rec->connectionKind = r.info.connectionKind;
  const std::time_t now = std::chrono::system_clock::to_time_t(r.pcs.Clock().Now());
  FillLocalTime(*rec, now);
  StampAlarmReception(message + kCommBodyOffset, static_cast<std::size_t>(r.bodyLength),
                      UtcOf(now));
  std::memcpy(rec->body, message + kCommBodyOffset, kAlarmDataSize);
  rec->flags = delayed ? kFlagsDelayedAlarm : kFlagsCommunicatorAlarm;
  return rec;
}

// The finished reply of a type-1 TCP alarm waits in its record, which takes
// the connection, until the automation has acknowledged the alarm. False
// when the reply does not fit the record.
bool HoldReply(PCSRequest& r, AlarmRec& rec) {
  const int total = BuildOutputMessage(r.message, kCommBufferSize, kAckSize, false,
                                       r.ReplyCipher(), r.pcs.Clock());
  if (total <= 0 || total > static_cast<int>(kRawMessageSize)) return false;
  std::memcpy(rec.rawMessage, r.message, static_cast<std::size_t>(total));
  rec.rawLength = total;
  rec.socket = r.info.socket;
  return true;
}

bool HoldAsked(const PCSRequest& r, std::uint16_t type) {
  const PCSDispatcherHooks& hooks = r.pcs.Hooks();
  return r.info.connectionKind == kConnectionTcp && type == kBodyAlarm && r.info.socket >= 0 &&
         hooks.holdAlarmReply && hooks.holdAlarmReply();
}

}  // namespace

StepResult ProcessAlarm(PCSRequest& r, std::uint16_t type) {
  const bool delayed = type == kBodyDelayedAlarm;
  TracePrintf(0,
              delayed ? "PCS: MAC %.13s Processing (Delayed) Alarm Message"
                      : "PCS: MAC %.13s Processing Alarm Message",
              r.macText);
  if (r.bodyLength < static_cast<int>(kAlarmDataSize)) {
    TracePrintf(0, "PCS: MAC %.13s Invalid Alarm Message Length", r.macText);
    return StepResult::EmptyReply();
  }
  const BodyHeader h = Header(r.message, r.bodyLength);
  if (!AlarmAccepted(r, h)) return StepResult::EmptyReply();
  AlarmRecPtr rec = MakeAlarmRecord(r, type);

  const StepResult ack = BuildAlarmMessageACK(r, r.bodyLength, delayed ? kAckPartial : kAckFull);
  if (r.duplicate) r.result.extra = 0;
  rec->ackExtra = r.result.extra;
  // A repeat of an alarm the journal may yet fail to keep is acknowledged
  // only once the first is kept, and is left without reply if it is not
  // (the first is then gone, and the next repeat is new).
  if (r.firstKept.Pending()) {
    if (r.kept != nullptr) {
      *r.kept = std::move(r.firstKept);
      return ack;
    }
    return r.firstKept.Wait() ? ack : StepResult::NoReply();
  }
  if (r.duplicate) return ack;

  const bool held = HoldAsked(r, type);
  if (held && !HoldReply(r, *rec)) return StepResult::NoReply();

  char account[5];
  AccountText(h.account, account);
  TracePrintf(0, "PCS: Alarm message: %02X-%03X-%.5s  voice:%d", h.city, h.csid, account,
              (rec->body[kAlarmVoice] & 1) != 0 ? 1 : 0);
  // A held reply goes out from the record, later. Any other alarm is held
  // back from the queue by its ticket until the journal keeps it: a TCP
  // reply waits for it on the kept-replies thread, a UDP reply here.
  JournalTicket udpTicket;
  JournalTicket* const kept = held ? nullptr : r.kept != nullptr ? r.kept : &udpTicket;
  int queued = AddToAlarmQueue(std::move(rec), kept);
  if (kept == &udpTicket && !udpTicket.Wait()) queued = kAlarmNotKept;
  // An alarm acknowledged is an alarm never lost: one that was neither
  // queued nor stored, or that the journal could not keep on disk, gets no
  // reply, and the communicator sends it again.
  if (queued == kAlarmNoQueue || queued == kAlarmNotKept ||
      (delayed && queued == kAlarmSaveFailed)) {
    r.result.extra = 0;
    if (!held) return StepResult::NoReply();
    // Freeing the record closed the held connection without a reply; the
    // listener leaves it alone, so its count is lowered here.
    r.pcs.Listeners().openConnections.fetch_sub(1);
    TracePrintf(0, "PCS: MAC %.13s Process Error No Resp Sent", r.macText);
  }
  return held ? StepResult::Held() : ack;
}

StepResult ProcessAbortOrUpdate(PCSRequest& r) {
  const BodyHeader h = Header(r.message, r.bodyLength);
  char account[5];
  AccountText(h.account, account);
  const PCSDispatcherHooks& hooks = r.pcs.Hooks();
  const std::uint8_t* body = r.message + kCommBodyOffset;
  DelayedChange result = DelayedChange::kNoMatch;
  if (r.type == kBodyAbort) {
    TracePrintf(0, "PCS: MAC %.13s Processing Abort Message", r.macText);
    if (hooks.abortDelayedAlarm) result = hooks.abortDelayedAlarm(body, r.bodyLength);
    const char* text =
        result == DelayedChange::kNoMatch ? "PCS: No matching delayed messages to abort."
        : result == DelayedChange::kLate
            ? "PCS: Found matching delayed messages to abort(Late.)"
        : result == DelayedChange::kFinished
            ? "PCS: Matching delayed messages is closed. Duplicate abort."
            : "PCS: Found matching delayed messages to abort.";
    TracePrintf(0, "%s %02X-%03X-%.5s seq:%d ", text, h.city, h.csid, account, h.sequence);
  } else {
    TracePrintf(0, "PCS: MAC %.13s Processing Update Message", r.macText);
    if (hooks.updateDelayedAlarm) {
      result = hooks.updateDelayedAlarm(body, r.bodyLength, r.macText);
    }
    if (result == DelayedChange::kNoMatch) {
      TracePrintf(0,
                  "PCS: No matching delayed message to update.%02X-%03X-%.5s seq:%d Process as "
                  "original.",
                  h.city, h.csid, account, h.sequence);
    } else {
      const char* text =
          result == DelayedChange::kLate
              ? "PCS: Found matching delayed messages to update(Late.)"
          : result == DelayedChange::kFinished
              ? "PCS: Matching delayed message to update is closed. Duplicate Update."
              : "PCS: Found matching delayed messages to update.";
      TracePrintf(0, "%s %02X-%03X-%.5s seq:%d ", text, h.city, h.csid, account, h.sequence);
    }
  }
  const StepResult ack = BuildAlarmMessageACK(r, r.bodyLength, kAckFull);
  if (r.type == kBodyUpdate &&
      (result == DelayedChange::kLate || result == DelayedChange::kFinished)) {
    r.result.extra = 0;
  }
  return ack;
}

StepResult BuildAlarmMessageACK(PCSRequest& r, int bodyLength, int ackKind) {
  std::uint8_t* message = r.message;
  ZeroBodyTail(message, bodyLength, kAlarmDataSize);
  const BodyHeader h = Header(message, static_cast<int>(kAlarmDataSize));
  const bool voice = AlarmVoiceBit(message + kCommBodyOffset, kAlarmDataSize);
  const int length = BuildAlarmAck(message, kCommBufferSize, kAlarmDataSize, ackKind,
                                   r.result.extra);
  std::memcpy(r.result.ack, message + kCommBodyOffset, kAckCopySize);
  char account[5];
  AccountText(h.account, account);
  const bool full = ackKind == kAckFull;
  if (EnterpriseMode == 2) {
    TracePrintf(0, full ? "BuildAlarmMessageACK for %02X%04X%.5s seq:%d ACK FULL, voice:%d msgtype:%d"
                        : "BuildAlarmMessageACK %02X%04X%.4s seq:%d ACK PARTIAL, voice:%d msgtype:%d",
                h.city, h.csid, account, h.sequence, voice ? 1 : 0, h.type);
  } else {
    TracePrintf(0,
                full ? "PCS: BuildAlarmMessageACK for %02X-%03X-%.5s seq:%d ACK FULL, voice:%d msgtype:%d"
                     : "PCS: BuildAlarmMessageACK %02X-%03X-%.5s seq:%d ACK PARTIAL, voice:%d msgtype:%d",
                h.city, h.csid, account, h.sequence, voice ? 1 : 0, h.type);
  }
  return StepResult::Built(length);
}
