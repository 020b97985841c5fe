// Reply: the answer HandleRecvData hands back, built in the request's
// buffer.
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "foundation/Trace.h"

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

HandleResult AnswerRequest(PCSRequest& r, int replyBody) {
  if (r.held) {
    TracePrintf(0, "PCS: MAC %.13s HandleRecvData ", r.macText);
    r.result.outcome = HandleOutcome::kHeld;
    return r.result;
  }
  if (replyBody < 0 && !r.header.IsPing()) {
    TracePrintf(0, "PCS: MAC %.13s Process Error No Resp Sent", r.macText);
    return r.result;
  }
  if (replyBody < 0) replyBody = 0;
  TracePrintf(0, "PCS: MAC %.13s BuildOutputMessage", r.macText);
  const int total = BuildOutputMessage(r.message, kCommBufferSize, replyBody, r.sessionData,
                                       r.ReplyCipher(), r.pcs.Clock());
  TracePrintf(0, "PCS: MAC %.13s HandleRecvData", r.macText);
  if (total >= 0) {
    r.result.outcome = HandleOutcome::kReply;
    r.result.length = total;
  }
  return r.result;
}
