#include "CentralStation/Listeners/PCSHandler.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <cstring>
#include <memory>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DbRecords.h"
#include "data/PData.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"

namespace {

constexpr std::uint8_t kMacPrefixA[3] = {0x02, 0xA4, 0xE7};
constexpr std::uint8_t kMacPrefixB[3] = {0x06, 0xC3, 0xF1};

bool AcceptedMac(const std::uint8_t* mac) {
  return std::memcmp(mac, kMacPrefixA, 3) == 0 || std::memcmp(mac, kMacPrefixB, 3) == 0;
}

void MacText(const std::uint8_t* mac, char out[13]) {
  std::snprintf(out, 13, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

void AccountText(std::uint16_t account, char out[5]) {
  std::snprintf(out, 5, "%02X%02X", account >> 8, account & 0xFF);
}

// The cipher of one message: the shared one (kept alive for the message) or
// one made for it.
struct MessageCipher {
  std::shared_ptr<const Crypt> shared;
  std::unique_ptr<Crypt> own;
  const Crypt* Get() const { return own ? own.get() : shared.get(); }
};

bool MakeCipher(PCSProtocol& pcs, int status, const SubscriberKeys* keys, int selector,
                MessageCipher& cipher) {
  if (pcs.GetSharedCipher()) {
    cipher.shared = pcs.SharedCrypt();
    return cipher.shared != nullptr;
  }
  const int type = selector == kSelectorAes ? kCryptAesDerived : kCryptBlowfish;
  if (status == -1) {
    KeyTable table;
    if (!CipherKeyTable(table)) return false;
    cipher.own = std::make_unique<Crypt>(table.data() + kKeyTableUpperHalf, nullptr, nullptr, type);
    return true;
  }
  if (keys == nullptr) return false;
  // Both ciphers of a subscriber take key-data bytes 128 to 255: the
  // Blowfish schedule stored with it was computed from them.
  if (type == kCryptBlowfish) {
    cipher.own = std::make_unique<Crypt>(keys->keyData + kKeyTableUpperHalf, keys->sBoxes,
                                         keys->pArray, kCryptBlowfish);
  } else {
    cipher.own = std::make_unique<Crypt>(keys->keyData + kKeyTableUpperHalf, nullptr, nullptr,
                                         kCryptAesDerived);
  }
  return true;
}

// Zeroes the body bytes from bodyLength up to `size` so that fixed-layout
// reads of a short body see 0 rather than the CRC, padding or stale bytes.
void ZeroBodyTail(std::uint8_t* message, int bodyLength, std::size_t size) {
  const std::size_t from = bodyLength > 0 ? static_cast<std::size_t>(bodyLength) : 0;
  if (from < size) std::memset(message + kCommBodyOffset + from, 0, size - from);
}

BodyHeader Header(const std::uint8_t* message, int bodyLength) {
  BodyHeader h;
  if (bodyLength >= static_cast<int>(kBodyHeaderSize)) {
    ReadBodyHeader(message + kCommBodyOffset, static_cast<std::size_t>(bodyLength), h);
  }
  return h;
}

int ProcessAlarm(PCSProtocol& pcs, std::uint8_t* message, const char* macText, int status,
                 int bodyLength, const IPConnectionInfo& info, bool duplicate,
                 std::uint8_t ack[kAckCopySize], int& extra, std::uint16_t type,
                 const Crypt* replyCipher, bool& held, JournalTicket* kept);

// The trace lines of a quality-of-service kind: `announce` (the subscriber
// text, the supervision text) before the save, or null; `saved` (the MAC
// text, the subscriber text, the supervision text) after it; `failed` (the
// MAC text, then the subscriber text, or the account text where the line
// keeps five characters) when it fails.
struct QOSKindTraces {
  std::uint16_t kind;
  const char* announce;
  const char* saved;
  const char* failed;
  bool failedByAccount;
};

constexpr QOSKindTraces kQOSKindTraces[] = {
    {2, nullptr, "PCS: MAC %.13s Simple QOS data save - %.17s %.50s",
     "PCS: MAC %.13s Error saving Simple QOS data - %.17s", false},
    {3, "PCS: Detail QOS specified Supervision - %.17s %.50s",
     "PCS: MAC %.13s Detail QOS data save - %.17s %.50s",
     "PCS: MAC %.13s Error saving Detail QOS data - %.17s", false},
    {8, nullptr, "PCS: MAC %.13s Simple QOS 3G data save - %.17s %.50s",
     "PCS: MAC %.13s Error saving Simple QOS 3G data - %.17s", false},
    {9, "PCS: Detail QOS 3G - %.17s %.50s", "PCS: MAC %.13s Detail QOS 3G data save - %.17s %.50s",
     "PCS: MAC %.13s Error saving Detail QOS 3G data - %.17s", false},
    {18, nullptr, "PCS: MAC %.13s Simple QOS CDMA data save - %.17s",
     "PCS: MAC %.13s Error saving Simple QOS CDMA data - %.17s", false},
    {19, "PCS: Detail QOS CDMA - %.17s", "PCS: MAC %.13s Detail QOS CDMA data save - %.17s",
     "PCS: MAC %.13s Error saving Detail QOS CDMA data - %.5s", true},
    {20, nullptr, "PCS: MAC %.13s Simple QOS 4GLTE data save - %.17s",
     "PCS: MAC %.13s Error saving Simple QOS 4GLTE data - %.17s", false},
    {21, "PCS: Detail QOS 4GLTE - %.17s", "PCS: MAC %.13s Detail QOS 4GLTE data save - %.17s",
     "PCS: MAC %.13s Error saving Detail QOS 4GLTE data - %.5s", true},
    {22, nullptr, "PCS: MAC %.13s WIFI QOS data save - %.17s",
     "PCS: MAC %.13s Error saving WIFI QOS data - %.17s", false},
};

const QOSKindTraces* TracesOf(std::uint16_t kind) {
  for (const QOSKindTraces& traces : kQOSKindTraces) {
    if (traces.kind == kind) return &traces;
  }
  return nullptr;
}

SystemTime LocalSystemTime(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return FromTm(local);
}

// Fills `rec` (value-initialised) with the quality-of-service report of
// `kind` from the body's data at `dataOffset`, received now; -1 as
// subscriber id, as every report of the protocol. False when the body does
// not hold the kind's data.
bool MakeQOSRec(const PCSProtocol& pcs, const std::uint8_t* message, const char* macText,
                int bodyLength, std::uint16_t type, std::uint16_t kind, std::size_t dataOffset,
                QOSRec& rec) {
  const std::uint8_t* body = message + kCommBodyOffset;
  if (ReadQOSReport(body, static_cast<std::size_t>(bodyLength), kind, dataOffset, rec.report,
                    sizeof rec.report) < 0) {
    return false;
  }
  std::snprintf(rec.macText, sizeof rec.macText, "%.12s", macText);
  std::memcpy(rec.header, body, kBodyHeaderSize);
  rec.receiveTime = LocalSystemTime(std::chrono::system_clock::to_time_t(pcs.Clock().Now()));
  rec.qosType = kind;
  rec.messageKind = type;
  return true;
}

// "Supervision (sec):%d" with the common supervision rate.
std::string SupervisionRateText(const PCSProtocol& pcs) {
  char text[48];
  std::snprintf(text, sizeof text, "Supervision (sec):%d", pcs.GetSuperRate());
  return text;
}

// The late check-in event by the network of origin, with the first 100
// bytes the message holds as its text.
void RaiseCheckInEvent(PCSProtocol& pcs, const std::uint8_t* message, int bodyLength,
                       const BodyHeader& h) {
  if (pcs.AlarmHistorySave() == 2) return;
  CommHeader header;
  ReadCommHeader(message, kCommHeaderSize, header);
  const std::uint16_t origin = header.Origin();
  const EventCode& code = IsBroadbandOrigin(origin) ? kEventLateCheckIn902
                          : IsLegacyOrigin(origin)  ? kEventLateCheckIn901
                                                    : kEventLateCheckIn803;
  const std::size_t held = kCommBodyOffset + static_cast<std::size_t>(bodyLength) + 2;
  const ReceiverIdentity id = pcs.Identity();
  GenEventAlarmText(code, h.account, h.city, h.csid, message + kCommMacOffset,
                    kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber,
                    std::string_view(reinterpret_cast<const char*>(message),
                                     std::min<std::size_t>(kEventTextSize, held)),
                    origin);
}

void RaiseRegistrationEvent(const PCSProtocol& pcs, const std::uint8_t* message,
                            const BodyHeader& h) {
  const ReceiverIdentity id = pcs.Identity();
  GenEventAlarm(kEventCommFailRestore, h.account, h.city, h.csid, message + kCommMacOffset,
                kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
}

int ProcessLateCheckIn(PCSProtocol& pcs, std::uint8_t* message, const char* macText,
                       int bodyLength) {
  TracePrintf(0, "PCS: MAC %.13s Processing Late Check-in Message", macText);
  if (!pcs.GetQOSEnabled()) return 0;
  const BodyHeader h = Header(message, bodyLength);
  char account[5];
  AccountText(h.account, account);
  QOSRec rec;
  if (h.dataLength == kLateCheckInQOSLength &&
      MakeQOSRec(pcs, message, macText, bodyLength, kBodyLateCheckIn, kQOSKindSimple,
                 kLateCheckInQOSData, rec)) {
    if (PData::SaveQOS(rec)) {
      TracePrintf(0, "PCS: MAC %.13s, Subscriber QOS data save - %.5s %.50s", macText, account,
                  SupervisionRateText(pcs).c_str());
    } else {
      TracePrintf(0, "PCS: MAC %.13s Error saving Subscriber QOS data - %.5s", macText, account);
    }
  }
  RaiseCheckInEvent(pcs, message, bodyLength, h);
  return BuildCheckInAnswer(message, kCommBufferSize, false);
}

// Saves the supervision message's report of the kind at body offset 12,
// with the kind's trace lines; a request for QOS information is only
// traced.
void SaveSupervisionQOS(PCSProtocol& pcs, const std::uint8_t* message, const char* macText,
                        int bodyLength, const BodyHeader& h) {
  char account[5];
  AccountText(h.account, account);
  char subscriber[24];
  std::snprintf(subscriber, sizeof subscriber, "Subscriber# %.4s", account);
  const std::uint16_t kind = bodyLength >= static_cast<int>(kSupervisionQOSKind + 2)
                                 ? ReadBE16(message + kCommBodyOffset + kSupervisionQOSKind)
                                 : 0;
  if (kind == kQOSKindRequest) {
    TracePrintf(0, "PCS: QOS INFO REQ - %.17s", subscriber);
    return;
  }
  const QOSKindTraces* traces = TracesOf(kind);
  if (traces == nullptr) return;
  QOSRec rec;
  if (!MakeQOSRec(pcs, message, macText, bodyLength, kBodySupervision, kind, kSupervisionQOSData,
                  rec)) {
    TracePrintf(0, "PCS: MAC %.13s QOS data of kind %d runs past the message", macText, kind);
    return;
  }
  const std::string rate = SupervisionRateText(pcs);
  if (traces->announce != nullptr) TracePrintf(0, traces->announce, subscriber, rate.c_str());
  if (PData::SaveQOS(rec)) {
    TracePrintf(0, traces->saved, macText, subscriber, rate.c_str());
  } else {
    TracePrintf(0, traces->failed, macText, traces->failedByAccount ? account : subscriber);
  }
}

int ProcessSupervision(PCSProtocol& pcs, std::uint8_t* message, const char* macText,
                       int bodyLength) {
  const BodyHeader h = Header(message, bodyLength);
  if (pcs.GetQOSEnabled()) {
    SaveSupervisionQOS(pcs, message, macText, bodyLength, h);
    RaiseCheckInEvent(pcs, message, bodyLength, h);
  } else if (!pcs.AcceptCityCSID(h.city, h.csid)) {
    TracePrintf(0, "PCS: MAC %.13s Invalid City and CSID", macText);
    return -1;
  }
  TracePrintf(0, "PCS: MAC %.13s Processing Supervision Message", macText);
  return BuildCheckInAnswer(message, kCommBufferSize, false);
}

// Whether the re-registration failures of a message of `mac` are traced:
// every message while all communicators are traced with the message trace
// on, or with "LOG_PCS_TRACE_"; else the messages of the traced MAC while
// the message trace is on.
bool MessageTraced(const std::uint8_t* mac) {
  if ((MacLogging.load() && MessageTraceOn.load()) || LogPcsTrace) return true;
  return MessageTraceOn.load() && TracedMAC.load() == PackMAC(mac);
}

bool SameAccount(const SubscriberRec& rec, const char* account, const BodyHeader& h) {
  char stored[5] = {};
  std::memcpy(stored, rec.account, 4);
  for (int i = 3; i >= 0 && (stored[i] == ' ' || stored[i] == '\0'); --i) stored[i] = '\0';
  return strcasecmp(stored, account) == 0 && rec.city == h.city && rec.csid == h.csid;
}

std::uint8_t Register(PCSProtocol& pcs, std::uint8_t* message, const char* macText, int status,
                      const BodyHeader& h) {
  if (DirectMode == 1) return kRegistered;
  char account[5];
  AccountText(h.account, account);
  if (!pcs.AcceptCityCSID(h.city, h.csid)) {
    TracePrintf(0, "PCS: MAC %.13s Can't register %.5s. Invalid City %4x and CSID %4x", macText,
                account, h.city, h.csid);
    return kNotRegistered;
  }
  const std::uint8_t* registration = message + kCommBodyOffset;
  if (status == -1) {
    std::uint16_t holderStatus = 0;
    const double holder =
        PData::FindSubscriberByAccount(account, h.city, h.csid, holderStatus, EnterpriseMode);
    if (holder >= 0 && holderStatus == 3) {
      if (PData::ReRegisterSubscriber(holder, macText, registration) < 0) {
        TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
        return kRegistrationDatabaseError;
      }
      return kRegistered;
    }
    if (holder >= 0) {
      TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Substitution Not Allowed",
                  macText);
      return kRegistrationRefused;
    }
    if (PData::RegisterSubscriber(macText, registration) < 0) {
      TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
      return kRegistrationDatabaseError;
    }
    TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Success - Subscriber# %.4s", macText,
                account);
    return kRegistered;
  }
  if (status == 0) return kNotRegistered;
  SubscriberRec rec;
  if (!PData::GetSubscriberRecByMAC(message + kCommMacOffset, rec)) {
    TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
    return kRegistrationDatabaseError;
  }
  if (!SameAccount(rec, account, h)) {
    std::uint16_t holderStatus = 0;
    if (PData::FindSubscriberByAccount(account, h.city, h.csid, holderStatus, EnterpriseMode) >=
        0) {
      if (MessageTraced(message + kCommMacOffset)) {
        TracePrintf(0, "PCS: MAC %.13s Subscriber Re-Registration Failed - Account Exists",
                    macText);
      }
      return kRegistrationRefused;
    }
    if (PData::ReRegisterSubscriber(rec.subscriberId, macText, registration) < 0) {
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
  if (PData::ReRegisterSubscriber(rec.subscriberId, macText, registration) < 0) {
    TracePrintf(0, "PCS: MAC %.13s Subscriber Registration Failed - Database Error", macText);
    return kRegistrationDatabaseError;
  }
  TracePrintf(0, "PCS: MAC %.13s Subscriber Re-Registration Success %.5s", macText, account);
  return kRegistered;
}

int ProcessRegistration(PCSProtocol& pcs, std::uint8_t* message, const char* macText, int status,
                        int bodyLength) {
  TracePrintf(0, "PCS: MAC %.13s Processing Registration Message", macText);
  if (bodyLength < static_cast<int>(sizeof(RegistrationRec))) {
    TracePrintf(0, "PCS: MAC %.13s Incorrect Registration Message Length", macText);
    return 0;
  }
  const BodyHeader h = Header(message, bodyLength);
  const std::uint8_t result = Register(pcs, message, macText, status, h);
  if (result == kRegistered && DirectMode != 1) RaiseRegistrationEvent(pcs, message, h);
  return BuildRegistrationResult(message, kCommBufferSize, result,
                                 result == kRegistered && pcs.GetOtherCSRole() == 2);
}

// Direct mode 1: an abort or update of a delayed alarm, answered with a
// FULL acknowledgement.
int ProcessAbortOrUpdate(PCSProtocol& pcs, std::uint8_t* message, const char* macText,
                         int bodyLength, std::uint16_t type, std::uint8_t ack[kAckCopySize],
                         int& extra) {
  const BodyHeader h = Header(message, bodyLength);
  char account[5];
  AccountText(h.account, account);
  const PCSDispatcherHooks& hooks = pcs.Hooks();
  const std::uint8_t* body = message + kCommBodyOffset;
  int result = -1;
  if (type == kBodyAbort) {
    TracePrintf(0, "PCS: MAC %.13s Processing Abort Message", macText);
    if (hooks.abortDelayedAlarm) result = hooks.abortDelayedAlarm(body, bodyLength);
    const char* text = result == -1  ? "PCS: No matching delayed messages to abort."
                       : result == 1 ? "PCS: Found matching delayed messages to abort(Late.)"
                       : result == 2
                           ? "PCS: Matching delayed messages is closed. Duplicate abort."
                           : "PCS: Found matching delayed messages to abort.";
    TracePrintf(0, "%s %02X-%03X-%.5s seq:%d ", text, h.city, h.csid, account, h.sequence);
  } else {
    TracePrintf(0, "PCS: MAC %.13s Processing Update Message", macText);
    if (hooks.updateDelayedAlarm) result = hooks.updateDelayedAlarm(body, bodyLength, macText);
    if (result == -1) {
      TracePrintf(0,
                  "PCS: No matching delayed message to update.%02X-%03X-%.5s seq:%d Process as "
                  "original.",
                  h.city, h.csid, account, h.sequence);
    } else {
      const char* text =
          result == 1   ? "PCS: Found matching delayed messages to update(Late.)"
          : result == 2 ? "PCS: Matching delayed message to update is closed. Duplicate Update."
                        : "PCS: Found matching delayed messages to update.";
      TracePrintf(0, "%s %02X-%03X-%.5s seq:%d ", text, h.city, h.csid, account, h.sequence);
    }
  }
  const int length = BuildAlarmMessageACK(message, bodyLength, kAckFull, ack, extra);
  if (type == kBodyUpdate && (result == 1 || result == 2)) extra = 0;
  return length;
}

// The trace of the session reply of each request type.
const char* SessionReplyTrace(int type) {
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

// Reads the subscriber's pending session request and, when there is one,
// writes its reply into `message` (city, CSID and account from the
// subscriber's record). False, touching nothing, when none is pending.
bool TakeSessionRequest(const SubscriberRec& rec, const char* macText, std::uint8_t* message,
                        int& replyBody, bool& sessionData) {
  PendingSession pending;
  if (!GetSessionRequest(rec.subscriberId, pending)) {
    TracePrintf(0, "PCS: MAC %.13s NO session data pending", macText);
    return false;
  }
  TracePrintf(0, "PCS: MAC %.13s Session data pending", macText);
  SessionReply reply;
  reply.requestType = pending.type;
  reply.city = rec.city;
  reply.csid = rec.csid;
  std::int32_t account = 0;
  if (HexTextToWord(rec.account, account)) reply.account = static_cast<std::uint16_t>(account);
  reply.value = pending.value;
  reply.text = pending.text;
  std::memcpy(reply.sessionData.data(), pending.data + 4, kSessionDataSize);
  TracePrintf(0, SessionReplyTrace(pending.type), macText);
  replyBody = BuildSessionReply(message, kCommBufferSize, reply, sessionData);
  return true;
}

}  // namespace

int BuildAlarmMessageACK(std::uint8_t* message, int bodyLength, int ackKind,
                         std::uint8_t ack[kAckCopySize], int& extra) {
  ZeroBodyTail(message, bodyLength, kAlarmDataSize);
  const BodyHeader h = Header(message, static_cast<int>(kAlarmDataSize));
  const bool voice = AlarmVoiceBit(message + kCommBodyOffset, kAlarmDataSize);
  const int length = BuildAlarmAck(message, kCommBufferSize, kAlarmDataSize, ackKind, extra);
  std::memcpy(ack, message + kCommBodyOffset, kAckCopySize);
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
  return length;
}

bool PCSSupervision(const PCSProtocol& pcs, double subscriberId, const char* macText,
                    const std::uint8_t* message, int length, const IPConnectionInfo& info) {
  const std::string version = FirmwareVersionText(message, static_cast<std::size_t>(length));
  // What the restoral needs, copied: in the engine the check-in is written
  // after the reply went, and the restoral raised as soon as it is.
  const BodyHeader h = Header(message, ReceivedBodyLength(static_cast<std::size_t>(length), 0));
  const ReceiverIdentity id = pcs.Identity();
  std::array<std::uint8_t, 6> mac{};
  std::memcpy(mac.data(), message + kCommMacOffset, mac.size());
  std::array<char, 14> shownMac{};
  std::snprintf(shownMac.data(), shownMac.size(), "%.13s", macText);
  TracePrintf(0, "PCS: MAC %.13s PCSSupervision Update Lastheard", macText);
  return PData::PostCheckIn(subscriberId, info.peerIP, version.c_str(), [h, id, mac, shownMac] {
    GenEventAlarm(kEventCommFailRestore, h.account, h.city, h.csid, mac.data(),
                  kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
    TracePrintf(0, "PCS: MAC %.13s PCSSupervision Restoral ProcTime", shownMac.data());
  });
}

int ProcessMessage(PCSProtocol& pcs, std::uint8_t* message, const char* macText, int status,
                   int bodyLength, const IPConnectionInfo& info, bool duplicate,
                   std::uint8_t ack[kAckCopySize], int& extra, const Crypt* replyCipher,
                   bool& held, JournalTicket* kept) {
  held = false;
  const int type = MessageType(message, static_cast<std::size_t>(bodyLength) + kCommBodyOffset);
  switch (type) {
    case kBodyAlarm:
    case kBodyDelayedAlarm:
      return ProcessAlarm(pcs, message, macText, status, bodyLength, info, duplicate, ack, extra,
                          static_cast<std::uint16_t>(type), replyCipher, held, kept);
    case kBodyLateCheckIn:
      return ProcessLateCheckIn(pcs, message, macText, bodyLength);
    case kBodySupervision:
      return ProcessSupervision(pcs, message, macText, bodyLength);
    case kBodyRegistration:
      return ProcessRegistration(pcs, message, macText, status, bodyLength);
    default:
      return 0;
  }
}

int HandleRecvData(PCSProtocol& pcs, const IPConnectionInfo& info, std::uint8_t* message,
                   int length, int selector, bool& send, std::uint8_t ack[kAckCopySize],
                   int& extra, JournalTicket* kept) {
  send = false;
  extra = 0;
  TracePrintf(0, "PCS: Total recvd bytes %d.", length);
  if (length <= 0) {
    TracePrintf(0, "PCS: Error! HandleRecvData Recv zero bytes.");
    return -1;
  }
  if (FrameTotalLength(message, static_cast<std::size_t>(length)) != length) return -1;
  CommHeader header;
  ReadCommHeader(message, static_cast<std::size_t>(length), header);
  const int pad = header.PadCount();
  const std::uint8_t* mac = message + kCommMacOffset;
  char macText[13];
  MacText(mac, macText);
  if (!AcceptedMac(mac)) {
    TracePrintf(0, "PCS: Error! Illegal MAC");
    return -1;
  }

  int status = -1;
  SubscriberRec rec;
  std::unique_ptr<SubscriberKeys> keys;
  if (DirectMode != 0) {
    TracePrintf(0, "PCS: MAC %.13s data in from %.17s %.20s", macText, info.peerIP,
                OriginText(header.Origin()));
  } else {
    keys = std::make_unique<SubscriberKeys>();
    bool keysValid = false;
    status = PData::GetAllSubscriberParams(mac, rec, keys.get(), keysValid);
    if (status < 0) {
      status = -1;
      TracePrintf(0, "PCS: MAC %.13s database lookup Failed", macText);
    } else {
      TracePrintf(0, "PCS: MAC %.13s database lookup OK, subID=%g", macText, rec.subscriberId);
      if (!keysValid) keys.reset();
    }
  }

  MessageCipher cipher;
  if (!MakeCipher(pcs, status, keys.get(), selector, cipher)) {
    TracePrintf(0, "PCS: MAC %.13s Error! Could Not Create Crypt Object.", macText);
    return -1;
  }
  if (!CheckMessageFrame(message, static_cast<std::size_t>(length), cipher.Get()->GetType())) {
    return -1;
  }
  // The bytes as received: a request that fails its CRC is answered with
  // them, never with what deciphering made of them.
  std::uint8_t received[kCommMaxMessage];
  std::memcpy(received, message, static_cast<std::size_t>(length));
  if (!DecipherMessage(message, static_cast<std::size_t>(length), *cipher.Get())) return -1;
  if (!CheckMessageCRC(message, static_cast<std::size_t>(length), pad)) {
    std::memcpy(message, received, static_cast<std::size_t>(length));
    if (pcs.GetRecoveryMode()) {
      TracePrintf(0, "PCS: MAC %.13s Send Recovery Mode Resp", macText);
      message[7] |= static_cast<std::uint8_t>(kFlagRecovery >> 8);
    } else {
      TracePrintf(0, "PCS: MAC %.13s Error! Bad Crc datasize: %d", macText, length);
    }
    send = true;
    return length;
  }
  TracePrintf(0, "PCS: MAC %.13s Crc Check OK", macText);

  const int bodyLength = ReceivedBodyLength(static_cast<std::size_t>(length), pad);
  const int type = MessageType(message, static_cast<std::size_t>(length));
  const bool ping = header.IsPing();
  if (ping) TracePrintf(0, "PCS: MAC %.13s Processing Ping Message", macText);
  const BodyHeader h = Header(message, bodyLength);
  const PCSDispatcherHooks& hooks = pcs.Hooks();

  const Crypt* replyCipher = header.Enciphered() ? cipher.Get() : nullptr;
  bool held = false;
  bool duplicate = false;
  int replyBody = -1;
  bool handled = false;
  bool sessionData = false;
  if (DirectMode == 1 && (type == kBodyAlarm || type == kBodyDelayedAlarm)) {
    char account[5];
    AccountText(h.account, account);
    TracePrintf(0, "PCS: Check for duplicate data %02X-%03X-%.5s seq:%d msgtype:%d", h.city,
                h.csid, account, h.sequence, type);
    const int check = hooks.checkDuplicateAlarm
                          ? hooks.checkDuplicateAlarm(h.city, h.csid, h.account, h.sequence,
                                                      static_cast<std::uint16_t>(type))
                          : -1;
    if (check == 1) {
      duplicate = true;
      TracePrintf(0, "PCS: Recv duplicate data from %.13s.", macText);
    } else if (check == -1) {
      TracePrintf(0, "PCS: No alarms to check for duplicate data.");
    } else {
      TracePrintf(0, "PCS: Data Not duplicate.");
    }
  } else if (DirectMode == 1 && (type == kBodyAbort || type == kBodyUpdate)) {
    replyBody = ProcessAbortOrUpdate(pcs, message, macText, bodyLength,
                                     static_cast<std::uint16_t>(type), ack, extra);
    handled = true;
  }

  if (!handled && (status != -1 || DirectMode != 0)) {
    if (ping || type == kBodySupervision) {
      if (DirectMode == 1 && ping) {
        int stored = length;
        const int found = hooks.pingRetry ? hooks.pingRetry(mac, message, kCommBufferSize, stored)
                                          : -1;
        if (found == 0) {
          TracePrintf(0, "PCS: Found Matching Delayed Message for MAC %.13s", macText);
          const int storedBody = ReceivedBodyLength(static_cast<std::size_t>(stored), 0);
          replyBody = BuildAlarmMessageACK(message, storedBody, kAckFull, ack, extra);
          TracePrintf(0, "PCS: MAC %.13s Acking Delayed Message", macText);
        } else {
          TracePrintf(0,
                      found == 1 || found == 2
                          ? "PCS: Duplicate Ping for Delayed Message for MAC %.13s"
                          : "PCS: Found No Matching Delayed Message for MAC %.13s",
                      macText);
          extra = 0;
          replyBody = 0;
        }
      } else if (DirectMode == 0) {
        // A pending session request is the whole answer.
        const bool answered = TakeSessionRequest(rec, macText, message, replyBody, sessionData);
        if (!answered && ping) {
          TracePrintf(0, "PCS: MAC %.13s ping at port 0 or Supervision Rcvd - Nothing pending",
                      macText);
          replyBody = 0;
        } else if (!answered) {
          if (pcs.GetSupervision()) {
            PCSSupervision(pcs, rec.subscriberId, macText, message, length, info);
          }
          replyBody = ProcessMessage(pcs, message, macText, status, bodyLength, info, duplicate,
                                     ack, extra, replyCipher, held, kept);
        }
      } else if (ping) {
        replyBody = 0;  // direct mode 2: nothing to look up for a ping
      } else {
        replyBody = ProcessMessage(pcs, message, macText, status, bodyLength, info, duplicate,
                                   ack, extra, replyCipher, held, kept);
      }
    } else {
      if (status != -1 && pcs.GetSupervision()) {
        PCSSupervision(pcs, rec.subscriberId, macText, message, length, info);
      }
      replyBody = ProcessMessage(pcs, message, macText, status, bodyLength, info, duplicate, ack,
                                 extra, replyCipher, held, kept);
    }
  } else if (!handled) {
    replyBody = type == kBodyRegistration
                    ? ProcessMessage(pcs, message, macText, status, bodyLength, info, duplicate,
                                     ack, extra, replyCipher, held, kept)
                    : 0;
  }

  if (held) {
    TracePrintf(0, "PCS: MAC %.13s HandleRecvData ", macText);
    return 0;
  }
  if (replyBody < 0 && !ping) {
    TracePrintf(0, "PCS: MAC %.13s Process Error No Resp Sent", macText);
    return -1;
  }
  if (replyBody < 0) replyBody = 0;
  send = true;
  TracePrintf(0, "PCS: MAC %.13s BuildOutputMessage", macText);
  const int total = BuildOutputMessage(message, kCommBufferSize, replyBody, sessionData,
                                       replyCipher, pcs.Clock());
  TracePrintf(0, "PCS: MAC %.13s HandleRecvData", macText);
  if (total < 0) send = false;
  return total;
}

namespace {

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

int ProcessAlarm(PCSProtocol& pcs, std::uint8_t* message, const char* macText, int status,
                 int bodyLength, const IPConnectionInfo& info, bool duplicate,
                 std::uint8_t ack[kAckCopySize], int& extra, std::uint16_t type,
                 const Crypt* replyCipher, bool& held, JournalTicket* kept) {
  const bool delayed = type == kBodyDelayedAlarm;
  TracePrintf(0,
              delayed ? "PCS: MAC %.13s Processing (Delayed) Alarm Message"
                      : "PCS: MAC %.13s Processing Alarm Message",
              macText);
  if (bodyLength < static_cast<int>(kAlarmDataSize)) {
    TracePrintf(0, "PCS: MAC %.13s Invalid Alarm Message Length", macText);
    return 0;
  }
  const BodyHeader h = Header(message, bodyLength);
  if (DirectMode != 1) {
    if (!pcs.AcceptCityCSID(h.city, h.csid)) {
      TracePrintf(0, "PCS: MAC %.13s Invalid City and CSID", macText);
      return 0;
    }
    if (DirectMode != 2 && status != 1 && status != 3) {
      TracePrintf(0, "PCS: MAC %.13s Account Status not enabled or substitutable", macText);
      return 0;
    }
  }
  // Everything the message holds: header, body, CRC (the padding after it
  // is not needed).
  const std::size_t messageBytes = kCommBodyOffset + static_cast<std::size_t>(bodyLength) + 2;
  AlarmRecPtr rec = MakeAlarmRec();
  if (pcs.AlarmHistorySave() != 2) {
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
    rec->delay = AlarmDelaySeconds(message + kCommBodyOffset, static_cast<std::size_t>(bodyLength));
    TracePrintf(0, "PCS: MAC %.13s Alarm Message Delay time = %d", macText, rec->delay);
  }
  rec->automationState = kAutomationStateMade;
  std::snprintf(rec->macText, sizeof rec->macText, "%.12s", macText);
  const ReceiverIdentity id = pcs.Identity();
  rec->receiverNumber = id.receiverNumber;
  rec->groupNumber = id.groupNumber;
  rec->messageType = type;
  std::snprintf(rec->peerIP, sizeof rec->peerIP, "%.15s", info.peerIP);
  rec->peerPort = info.peerPort;
  std::snprintf(rec->localIP, sizeof rec->localIP, "%.15s", info.localIP);
  rec->connectionKind = info.connectionKind;
  const std::time_t now = std::chrono::system_clock::to_time_t(pcs.Clock().Now());
  FillLocalTime(*rec, now);
  StampAlarmReception(message + kCommBodyOffset, static_cast<std::size_t>(bodyLength), UtcOf(now));
  std::memcpy(rec->body, message + kCommBodyOffset, kAlarmDataSize);
  rec->flags = delayed ? kFlagsDelayedAlarm : kFlagsCommunicatorAlarm;

  BuildAlarmMessageACK(message, bodyLength, delayed ? kAckPartial : kAckFull, ack, extra);
  if (duplicate) extra = 0;
  rec->ackExtra = extra;
  if (duplicate) return kAckSize;

  if (info.connectionKind == kConnectionTcp && type == kBodyAlarm && info.socket >= 0 &&
      pcs.Hooks().holdAlarmReply && pcs.Hooks().holdAlarmReply()) {
    // The finished reply waits in the record, which takes the connection,
    // until the automation has acknowledged the alarm.
    const int total =
        BuildOutputMessage(message, kCommBufferSize, kAckSize, false, replyCipher, pcs.Clock());
    if (total <= 0 || total > static_cast<int>(kRawMessageSize)) return -1;
    std::memcpy(rec->rawMessage, message, static_cast<std::size_t>(total));
    rec->rawLength = total;
    rec->socket = info.socket;
    held = true;
  }

  char account[5];
  AccountText(h.account, account);
  TracePrintf(0, "PCS: Alarm message: %02X-%03X-%.5s  voice:%d", h.city, h.csid, account,
              (rec->body[kAlarmVoice] & 1) != 0 ? 1 : 0);
  // A held reply goes out from the record, later: only then does the wait
  // for the journal happen here.
  const int queued = AddToAlarmQueue(std::move(rec), held ? nullptr : kept);
  // An alarm acknowledged is an alarm never lost: one that was neither
  // queued nor stored, or that the journal could not keep on disk, gets no
  // reply, and the communicator sends it again.
  if (queued == kAlarmNoQueue || queued == kAlarmNotKept || (delayed && queued == kAlarmSaveFailed)) {
    extra = 0;
    if (!held) return -1;
    // Freeing the record closed the held connection without a reply; the
    // listener leaves it alone, so its count is lowered here.
    pcs.Listeners().openConnections.fetch_sub(1);
    TracePrintf(0, "PCS: MAC %.13s Process Error No Resp Sent", macText);
  }
  return kAckSize;
}

}  // namespace
