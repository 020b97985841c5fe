// Registration: a new communicator's, a substitution's and a
// re-registration's subscriber rows, and the result the reply carries.
#include <strings.h>

#include <cstring>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/Trace.h"

namespace {

// The event carries the MAC taken from the message header, with the receiver and group numbers of
// the protocol's identity.
void RaiseRegistrationEvent(const PCSProtocol& pcs, const std::uint8_t* message,
                            const BodyHeader& h) {
  const ReceiverIdentity id = pcs.Identity();
  GenEventAlarm(kEventCommFailRestore, h.account, h.city, h.csid, message + kCommMacOffset,
                kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
}

// Whether the re-registration failures of a message of `mac` are traced:
// every message while all communicators are traced with the message trace
// on, or with "LOG_PCS_TRACE_"; else the messages of the traced MAC while
// the message trace is on.
bool MessageTraced(const std::uint8_t* mac) {
  // LogPcsTrace alone is enough. MacLogging counts only together with the message trace.
  if ((MacLogging.load() && MessageTraceOn.load()) || LogPcsTrace) return true;
  return MessageTraceOn.load() && TracedMAC.load() == PackMAC(mac);
}

// The stored account is trimmed of trailing blanks and nulls, then compared case-blind. For
// example, a stored "0a1f" matches "0A1F" when the city and CSID are also equal.
bool SameAccount(const SubscriberRec& rec, const char* account, const BodyHeader& h) {
  char stored[5] = {};
  std::memcpy(stored, rec.account, 4);
  for (int i = 3; i >= 0 && (stored[i] == ' ' || stored[i] == '\0'); --i) stored[i] = '\0';
  return strcasecmp(stored, account) == 0 && rec.city == h.city && rec.csid == h.csid;
}

// Whether the look-up of the account's holder gave no answer: only "found"
// and "not found" say whether another holds it, so a failed call stores
// nothing (the communicator registers again).
bool LookUpFailed(const DbResult<DbId>& holder, const char* macText) {
  // Only found and not found are real answers. Any other status stops the registration with a
  // database error.
  if (holder.Ok() || holder.status() == DbStatus::kNotFound) return false;
  TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
  return true;
}

// The result is the code the registration reply carries. Direct mode 1 answers registered without
// touching the database.
std::uint8_t Register(PCSProtocol& pcs, std::uint8_t* message, const char* macText, bool known,
                      int status, const BodyHeader& h) {
  if (DirectMode == 1) return kRegistered;
  char account[5];
  AccountText(h.account, account);
  // The city and CSID check comes first, so nothing is written for a pair that is refused.
  if (!pcs.AcceptCityCSID(h.city, h.csid)) {
    TracePrintf(0, "PCS: MAC %.13s Can't register %.5s. Invalid City %4x and CSID %4x", macText,
                account, h.city, h.csid);
    return kNotRegistered;
  }
  const std::uint8_t* registration = message + kCommBodyOffset;
  if (!known) {
    std::uint16_t holderStatus = 0;
    const DbResult<DbId> holder =
        PData::FindSubscriberByAccount(account, h.city, h.csid, holderStatus, EnterpriseMode);
    if (LookUpFailed(holder, macText)) return kRegistrationDatabaseError;
    // If the account's holder has status 3, this MAC takes over that holder's row through
    // re-registration. A holder with any other status refuses the substitution.
    if (holder.Ok() && holderStatus == 3) {
      if (!PData::ReRegisterSubscriber(holder.Value(), macText, registration).Ok()) {
        TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
        return kRegistrationDatabaseError;
      }
      return kRegistered;
    }
    if (holder.Ok()) {
      TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Substitution Not Allowed",
                  macText);
      return kRegistrationRefused;
    }
    // When no other subscriber holds the account, a new subscriber row is made for the MAC.
    if (!PData::RegisterSubscriber(macText, registration).Ok()) {
      TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
      return kRegistrationDatabaseError;
    }
    TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Success - Subscriber# %.4s", macText,
                account);
    return kRegistered;
  }
  // A known sender whose looked-up status is 0 is answered not registered, and nothing is written.
  if (status == 0) return kNotRegistered;
  SubscriberRec rec;
  // The record is read again by MAC to compare its account, city and CSID with the registration's.
  if (!PData::GetSubscriberRecByMAC(message + kCommMacOffset, rec)) {
    TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
    return kRegistrationDatabaseError;
  }
  // When the account, city or CSID changed, the row moves to the new account only if no other
  // subscriber holds it.
  if (!SameAccount(rec, account, h)) {
    std::uint16_t holderStatus = 0;
    const DbResult<DbId> holder =
        PData::FindSubscriberByAccount(account, h.city, h.csid, holderStatus, EnterpriseMode);
    if (LookUpFailed(holder, macText)) return kRegistrationDatabaseError;
    if (holder.Ok()) {
      // These two failures are traced only for messages that MessageTraced selects.
      if (MessageTraced(message + kCommMacOffset)) {
        TracePrintf(0, "PCS: MAC %.13s Subscriber Re-Registration Failed - Account Exists",
                    macText);
      }
      return kRegistrationRefused;
    }
    if (!PData::ReRegisterSubscriber(rec.subscriberId, macText, registration).Ok()) {
      if (MessageTraced(message + kCommMacOffset)) {
        TracePrintf(0, "PCS: MAC %.13s Subscriber Re-Registration Failed - Database Error",
                    macText);
      }
      return kRegistrationDatabaseError;
    }
    TracePrintf(0, "PCS: MAC %.13s Subscriber Re-Registration Success - New Account Number %.5s",
                macText, account);
    return kRegistered;
  }
  // When the account is the same, the registration data of the existing row is rewritten.
  if (!PData::ReRegisterSubscriber(rec.subscriberId, macText, registration).Ok()) {
    TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
    return kRegistrationDatabaseError;
  }
  TracePrintf(0, "PCS: MAC %.13s Subscriber Re-Registration Success %.5s", macText, account);
  return kRegistered;
}

}  // namespace

StepResult ProcessRegistration(PCSRequest& r) {
  TracePrintf(0, "PCS: MAC %.13s Processing Registration Message", r.macText);
  // A body shorter than a registration record gets an empty reply, and nothing is written.
  if (r.bodyLength < static_cast<int>(sizeof(RegistrationRec))) {
    TracePrintf(0, "PCS: MAC %.13s Incorrect Registration Message Length", r.macText);
    return StepResult::EmptyReply();
  }
  const BodyHeader h = Header(r.message, r.bodyLength);
  const std::uint8_t result = Register(r.pcs, r.message, r.macText, r.Known(), r.status, h);
  // The restore event is raised only for a real registration: never for a refusal, and never in
  // direct mode 1.
  if (result == kRegistered && DirectMode != 1) RaiseRegistrationEvent(r.pcs, r.message, h);
  // The last flag is set only for a successful registration while the other-CS role is 2. A
  // builder result of -1 becomes no reply.
  return StepResult::Built(
      BuildRegistrationResult(r.message, kCommBufferSize, result,
                              result == kRegistered && r.pcs.Settings().GetOtherCSRole() == 2));
}
