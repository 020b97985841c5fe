// Session requests: a pending request of the subscriber answers its ping or
// supervision message.
#include <cstring>

#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"

namespace {

// The trace of the session reply of each request type.
const char* SessionReplyTrace(int type) {
  // Types 1 to 7 each have their own trace. Any other pending type is traced as nothing pending,
  // though its reply is still built.
  switch (type) {
    case 1: return "PCS: MAC %.13s Ping at port 0 or Supervision Rcvd - Account Status Change";
    case 2: return "PCS: MAC %.13s ping at port 0 or Supervision Rcvd - Session Data";
    case 3: return "PCS: MAC %.13s Ping at port 0 or Supervision Rcvd - Telnet/Ftp Data";
    case 4:
      return "PCS: MAC %.13s ping or Supervision Rcvd - Force Test alarm command sent to Vaskel";
    case 5: return "PCS: MAC %.13s ping or Supervision Rcvd - Get Code command sent to Vaskel";
    case 6: return "PCS: MAC %.13s (S) Sub config sent to radio";
    case 7: return "PCS: MAC %.13s ping at port 0 or Supervision Rcvd - Request QOS";
    default: return "PCS: MAC %.13s ping at port 0 or Supervision Rcvd - Nothing pending";
  }
}

}  // namespace

std::optional<StepResult> TakeSessionRequest(PCSRequest& r) {
  const SubscriberRec& rec = r.subscriber;
  PendingSession pending;
  // With nothing pending the result is nullopt, and neither the message nor the request is
  // changed.
  if (!GetSessionRequest(rec.subscriberId, pending)) {
    TracePrintf(0, "PCS: MAC %.13s NO session data pending", r.macText);
    return std::nullopt;
  }
  TracePrintf(0, "PCS: MAC %.13s Session data pending", r.macText);
  SessionReply reply;
  reply.requestType = pending.type;
  reply.city = rec.city;
  reply.csid = rec.csid;
  std::int32_t account = 0;
  // If the stored account text does not parse as hex, reply.account keeps the value SessionReply
  // gives it.
  if (HexTextToWord(rec.account, account)) reply.account = static_cast<std::uint16_t>(account);
  reply.value = pending.value;
  reply.text = pending.text;
  // The session data starts 4 bytes into the pending data, and kSessionDataSize bytes are copied.
  std::memcpy(reply.sessionData.data(), pending.data + 4, kSessionDataSize);
  TracePrintf(0, SessionReplyTrace(pending.type), r.macText);
  // A builder result of -1 becomes NoReply. r.sessionData goes to the builder together with the
  // reply.
  return StepResult::Built(BuildSessionReply(r.message, kCommBufferSize, reply, r.sessionData));
}
