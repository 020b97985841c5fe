// The event alarms the station raises for others: a subscriber's status
// change forwarded by the console (deleted: Comm Fail; enabled again: Comm
// Fail Restore) and the voice event of a voice alarm's acknowledgement.
#include <cstdint>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"

// The account and MAC texts are parsed first, and if either fails to parse, nothing is raised and
// the result is false. A non-zero flag raises Comm Fail and zero raises Comm Fail Restore. The
// result is true only when GenEventAlarm returns kAlarmQueued.
bool CentralStation::GenSubscriberEventAlarm(const SubscriberStatusChangeRec& rec) {
  std::int32_t account = 0;
  std::uint8_t mac[6] = {};
  if (!HexTextToWord(rec.account, account) || !MACTextToBytes(rec.mac, mac)) return false;
  const ReceiverIdentity id = settings_.Identity();
  return GenEventAlarm(rec.flag != 0 ? kEventCommFail : kEventCommFailRestore,
                       static_cast<std::uint16_t>(account), static_cast<std::uint16_t>(rec.city),
                       static_cast<std::uint16_t>(rec.csid), mac, kFlagsCommunicatorAlarm,
                       id.receiverNumber, id.groupNumber) == kAlarmQueued;
}

void CentralStation::GenerateVoiceEvent(const std::uint8_t* body, const std::uint8_t mac[6]) {
  // Reads a big-endian 16-bit value, so bytes 0x12 0x34 at `offset` give 0x1234. Every offset used
  // needs two readable bytes in `body`.
  auto word = [body](std::size_t offset) {
    return static_cast<std::uint16_t>((body[offset] << 8) | body[offset + 1]);
  };
  const std::uint16_t city = word(kBodyCityOffset);
  const std::uint16_t csid = word(kBodyCSIDOffset);
  const std::uint16_t account = word(kBodyAccountOffset);
  const std::uint16_t sequence = word(kBodySequenceOffset);
  // Enterprise mode 2 traces the identity as one run of hex digits, and any other mode traces it
  // split by dashes.
  TracePrintf(0,
              EnterpriseMode == 2 ? "Generating Voice Event for %02X%04X%04X seq:%d "
                                  : "Generating Voice Event for %02X-%03X-%04X seq:%d ",
              city, csid, account, sequence);
  const ReceiverIdentity id = settings_.Identity();
  // The result of GenEventAlarm is not used here, so the caller cannot learn whether the voice
  // event was queued.
  GenEventAlarm(kEventVoiceCallBack, account, city, csid, mac, kFlagsCommunicatorAlarm,
                id.receiverNumber, id.groupNumber);
}
