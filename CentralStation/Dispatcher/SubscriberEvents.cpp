// The event alarm of a subscriber's status change forwarded by the console
// (deleted: Comm Fail; enabled again: Comm Fail Restore).
#include <cstdint>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "foundation/HexText.h"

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
