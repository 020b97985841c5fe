// Dispatch: what a deciphered request asks, by direct mode, subscriber and
// message kind, and the action by body type.
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/Trace.h"

namespace {

// Both alarm kinds, the plain one and the delayed one, go through the direct-mode-1 duplicate
// check.
bool IsAlarm(int type) { return type == kBodyAlarm || type == kBodyDelayedAlarm; }

// Direct mode 1: whether the dispatcher has seen the alarm before.
void CheckDuplicate(PCSRequest& r) {
  // Header gives all zeros when the body is shorter than a body header, so such an alarm is traced
  // and checked as city 0, CSID 0, account 0 and sequence 0.
  const BodyHeader h = Header(r.message, r.bodyLength);
  char account[5];
  AccountText(h.account, account);
  TracePrintf(0, "PCS: Check for duplicate data %02X-%03X-%.5s seq:%d msgtype:%d", h.city, h.csid,
              account, h.sequence, r.type);
  const PCSDispatcherHooks& hooks = r.pcs.Hooks();
  // When the hook is unset the answer is kNothingQueued, so without a dispatcher no alarm is ever
  // marked duplicate. The hook fills firstKept only for kDuplicateNotKeptYet.
  const DuplicateCheck check = hooks.checkDuplicateAlarm
                                   ? hooks.checkDuplicateAlarm(h.city, h.csid, h.account,
                                                               h.sequence,
                                                               static_cast<std::uint16_t>(r.type),
                                                               r.firstKept)
                                   : DuplicateCheck::kNothingQueued;
  // Both duplicate answers set r.duplicate, which ProcessAlarm reads later: the alarm is
  // acknowledged but not queued again. In the not-kept-yet case firstKept also holds the wait for
  // the first alarm's journal entry.
  if (check == DuplicateCheck::kDuplicate) {
    r.duplicate = true;
    TracePrintf(0, "PCS: Recv duplicate data from %.13s.", r.macText);
  } else if (check == DuplicateCheck::kDuplicateNotKeptYet) {
    r.duplicate = true;
    TracePrintf(0, "PCS: Recv duplicate data from %.13s, its first not kept yet.", r.macText);
  } else if (check == DuplicateCheck::kNothingQueued) {
    TracePrintf(0, "PCS: No alarms to check for duplicate data.");
  } else {
    TracePrintf(0, "PCS: Data Not duplicate.");
  }
}

// Direct mode 1: a ping answers the delayed alarm stored for its MAC with
// a FULL acknowledgement; else its reply is empty.
StepResult RetryDelayed(PCSRequest& r) {
  const PCSDispatcherHooks& hooks = r.pcs.Hooks();
  // The count starts at the request's length. On a match pingRetry replaces the message buffer
  // with the stored delayed alarm and writes that alarm's length here.
  int stored = r.length;
  const PingAnswer found = hooks.pingRetry
                               ? hooks.pingRetry(r.Mac(), r.message, kCommBufferSize, stored)
                               : PingAnswer::kNoMatch;
  if (found == PingAnswer::kQueued) {
    TracePrintf(0, "PCS: Found Matching Delayed Message for MAC %.13s", r.macText);
    // The stored message's body length is taken with a pad count of 0, not with the received
    // header's pad count.
    const int storedBody = ReceivedBodyLength(static_cast<std::size_t>(stored), 0);
    // The acknowledgement is built over the stored alarm's body, which now sits in r.message, and
    // not over the ping.
    const StepResult ack = BuildAlarmMessageACK(r, storedBody, kAckFull);
    TracePrintf(0, "PCS: MAC %.13s Acking Delayed Message", r.macText);
    return ack;
  }
  TracePrintf(0,
              found == PingAnswer::kFinished
                  ? "PCS: Duplicate Ping for Delayed Message for MAC %.13s"
                  : "PCS: Found No Matching Delayed Message for MAC %.13s",
              r.macText);
  // Clearing the extra bits keeps an earlier value out of the empty reply's acknowledgement.
  r.result.extra = 0;
  return StepResult::EmptyReply();
}

// Database mode: a pending session request is the whole answer; else a
// ping gets an empty reply and a supervision message updates the last
// heard.
StepResult AnswerFromDatabase(PCSRequest& r) {
  // When no session request is pending, TakeSessionRequest leaves the message untouched, so the
  // checks below still see the ping or supervision message as received.
  if (const std::optional<StepResult> session = TakeSessionRequest(r)) return *session;
  if (r.header.IsPing()) {
    TracePrintf(0, "PCS: MAC %.13s ping at port 0 or Supervision Rcvd - Nothing pending",
                r.macText);
    return StepResult::EmptyReply();
  }
  // A supervision message also gets its last-heard update here before ProcessMessage hands it to
  // ProcessSupervision.
  if (r.pcs.Settings().GetSupervision()) PCSSupervision(r);
  return ProcessMessage(r);
}

StepResult AnswerPingOrSupervision(PCSRequest& r) {
  // Mode 1 retries delayed alarms on a ping. Any other non-zero mode answers a ping with an empty
  // reply.
  if (DirectMode == 0) return AnswerFromDatabase(r);
  if (r.header.IsPing()) return DirectMode == 1 ? RetryDelayed(r) : StepResult::EmptyReply();
  return ProcessMessage(r);
}

}  // namespace

StepResult DispatchRequest(PCSRequest& r) {
  if (r.header.IsPing()) TracePrintf(0, "PCS: MAC %.13s Processing Ping Message", r.macText);
  // This check must come before any action, so that r.duplicate is already set when ProcessAlarm
  // runs.
  if (DirectMode == 1 && IsAlarm(r.type)) CheckDuplicate(r);
  if (DirectMode == 1 && (r.type == kBodyAbort || r.type == kBodyUpdate)) {
    return ProcessAbortOrUpdate(r);
  }
  // Without a dispatcher's direct mode, an unknown communicator may only
  // register.
  if (DirectMode == 0 && !r.Known()) {
    // Unknown here also covers a database that could not be asked, because Known() is true only
    // for kFound.
    return r.type == kBodyRegistration ? ProcessMessage(r) : StepResult::EmptyReply();
  }
  if (r.header.IsPing() || r.type == kBodySupervision) return AnswerPingOrSupervision(r);
  // In direct mode Known() is false, so no last-heard update is made for a plain message.
  if (r.Known() && r.pcs.Settings().GetSupervision()) PCSSupervision(r);
  return ProcessMessage(r);
}

StepResult ProcessMessage(PCSRequest& r) {
  // The type is read again from the buffer, over the body length plus the body offset.
  const int type =
      MessageType(r.message, static_cast<std::size_t>(r.bodyLength) + kCommBodyOffset);
  switch (type) {
    case kBodyAlarm:
    case kBodyDelayedAlarm:
      return ProcessAlarm(r, static_cast<std::uint16_t>(type));
    case kBodyLateCheckIn:
      return ProcessLateCheckIn(r);
    case kBodySupervision:
      return ProcessSupervision(r);
    case kBodyRegistration:
      return ProcessRegistration(r);
    // An unlisted body type still gets an empty reply rather than no reply.
    default:
      return StepResult::EmptyReply();
  }
}
