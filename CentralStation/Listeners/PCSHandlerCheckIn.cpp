// Check-ins: late check-ins, supervision messages with their
// quality-of-service reports, and the last-heard update of a subscriber.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSHandlerRequest.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "data/PData.h"
#include "foundation/Trace.h"

namespace {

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
  std::snprintf(text, sizeof text, "Supervision (sec):%d", pcs.Settings().GetSuperRate());
  return text;
}

// The late check-in event by the network of origin, with the first 100
// bytes the message holds as its text.
void RaiseCheckInEvent(PCSProtocol& pcs, const std::uint8_t* message, int bodyLength,
                       const BodyHeader& h) {
  if (pcs.Settings().AlarmHistorySave() == 2) return;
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

}  // namespace

StepResult ProcessLateCheckIn(PCSRequest& r) {
  TracePrintf(0, "PCS: MAC %.13s Processing Late Check-in Message", r.macText);
  if (!r.pcs.Settings().GetQOSEnabled()) return StepResult::EmptyReply();
  const BodyHeader h = Header(r.message, r.bodyLength);
  char account[5];
  AccountText(h.account, account);
  QOSRec rec;
  if (h.dataLength == kLateCheckInQOSLength &&
      MakeQOSRec(r.pcs, r.message, r.macText, r.bodyLength, kBodyLateCheckIn, kQOSKindSimple,
                 kLateCheckInQOSData, rec)) {
    if (PData::SaveQOS(rec)) {
      TracePrintf(0, "PCS: MAC %.13s, Subscriber QOS data save - %.5s %.50s", r.macText, account,
                  SupervisionRateText(r.pcs).c_str());
    } else {
      TracePrintf(0, "PCS: MAC %.13s Error saving Subscriber QOS data - %.5s", r.macText,
                  account);
    }
  }
  RaiseCheckInEvent(r.pcs, r.message, r.bodyLength, h);
  return StepResult::Built(BuildCheckInAnswer(r.message, kCommBufferSize, false));
}

StepResult ProcessSupervision(PCSRequest& r) {
  const BodyHeader h = Header(r.message, r.bodyLength);
  if (r.pcs.Settings().GetQOSEnabled()) {
    SaveSupervisionQOS(r.pcs, r.message, r.macText, r.bodyLength, h);
    RaiseCheckInEvent(r.pcs, r.message, r.bodyLength, h);
  } else if (!r.pcs.AcceptCityCSID(h.city, h.csid)) {
    TracePrintf(0, "PCS: MAC %.13s Invalid City and CSID", r.macText);
    return StepResult::NoReply();
  }
  TracePrintf(0, "PCS: MAC %.13s Processing Supervision Message", r.macText);
  return StepResult::Built(BuildCheckInAnswer(r.message, kCommBufferSize, false));
}

bool PCSSupervision(PCSRequest& r) {
  const auto length = static_cast<std::size_t>(r.length);
  const std::string version = FirmwareVersionText(r.message, length);
  // What the restoral needs, copied: in the engine the check-in is written
  // after the reply went, and the restoral raised as soon as it is.
  const BodyHeader h = Header(r.message, ReceivedBodyLength(length, 0));
  const ReceiverIdentity id = r.pcs.Identity();
  std::array<std::uint8_t, 6> mac{};
  std::memcpy(mac.data(), r.Mac(), mac.size());
  std::array<char, 14> shownMac{};
  std::snprintf(shownMac.data(), shownMac.size(), "%.13s", r.macText);
  TracePrintf(0, "PCS: MAC %.13s PCSSupervision Update Lastheard", r.macText);
  return PData::PostCheckIn(
      r.subscriber.subscriberId, r.info.peerIP, version.c_str(), [h, id, mac, shownMac] {
        GenEventAlarm(kEventCommFailRestore, h.account, h.city, h.csid, mac.data(),
                      kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
        TracePrintf(0, "PCS: MAC %.13s PCSSupervision Restoral ProcTime", shownMac.data());
      });
}
