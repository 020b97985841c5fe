// Reply: the answer HandleRecvData hands back, built in the request's
// buffer.
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "foundation/Trace.h"

// DecipherRequest restored the received bytes, so the reply is the request itself at its own
// length, with the recovery flag ORed into byte 7 in recovery mode.
HandleResult AnswerBadCrc(PCSRequest& r) {
  if (r.pcs.Settings().GetRecoveryMode()) {
    TracePrintf(0, "PCS: MAC %.13s Send Recovery Mode Resp", r.macText);
    r.message[7] |= static_cast<std::uint8_t>(kFlagRecovery >> 8);
  } else {
    TracePrintf(0, "PCS: MAC %.13s Error! Bad Crc datasize: %d", r.macText, r.length);
  }
  HandleResult result;
  result.outcome = HandleOutcome::kReply;
  result.length = r.length;
  return result;
}

HandleResult AnswerRequest(PCSRequest& r, StepResult step) {
  int replyBody = 0;
  switch (step.outcome) {
    // Nothing is built here, because the queued alarm record already holds the finished reply and
    // the connection.
    case HandleOutcome::kHeld:
      TracePrintf(0, "PCS: MAC %.13s HandleRecvData ", r.macText);
      r.result.outcome = HandleOutcome::kHeld;
      return r.result;
    case HandleOutcome::kNoReply:
      if (!r.header.IsPing()) {
        TracePrintf(0, "PCS: MAC %.13s Process Error No Resp Sent", r.macText);
        // The result is returned as it stands, with no reply built for it.
        return r.result;
      }
      break;  // a ping gets an empty reply
    case HandleOutcome::kReply:
      replyBody = step.body;
      break;
  }
  TracePrintf(0, "PCS: MAC %.13s BuildOutputMessage", r.macText);
  // ReplyCipher is null for a plain request, so the reply goes out enciphered only if the request
  // was.
  const int total = BuildOutputMessage(r.message, kCommBufferSize, replyBody, r.sessionData,
                                       r.ReplyCipher(), r.pcs.Clock());
  TracePrintf(0, "PCS: MAC %.13s HandleRecvData", r.macText);
  // A negative total leaves r.result as it was, so no reply length is set.
  if (total >= 0) {
    r.result.outcome = HandleOutcome::kReply;
    r.result.length = total;
  }
  return r.result;
}
