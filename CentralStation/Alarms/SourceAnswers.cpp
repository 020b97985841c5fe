#include "CentralStation/Alarms/SourceAnswers.h"

#include "CentralStation/Alarms/AlarmQueue.h"

#include "data/PData.h"

void SetServiceAnswerForm(AlarmRec& rec, std::uint8_t result) {
  SetBodyWord(rec, kBodyTypeOffset, kBodyAckedToService);
  rec.body[kAlarmVoice] = 0;
  rec.body[kAlarmResultByte] = result;
}

bool OwesServiceAnswer(const AlarmRec& rec) {
  return (rec.flags & kAlarmLocal) == 0 && !rec.serviceAnswerOut;
}

AlarmRec TakeServiceAnswer(AlarmRec& queued) {
  queued.serviceAnswerOut = true;
  return queued;
}

void SettleServiceAnswer(AlarmRec& queued, bool sent) {
  queued.serviceAnswerOut = false;
  if (sent) queued.flags |= kFlagsCommunicatorAlarm;
}

bool OwesSharedRowUpdate(const AlarmRec& rec, std::uint16_t typeBefore) {
  return rec.sharedId.IsSet() &&
         ((rec.flags & kAlarmComplete) == 0 || typeBefore == kRecTypeUpdate);
}

void UpdateSharedRowOnAck(AlarmRec& rec, std::uint16_t typeBefore) {
  if (!rec.sharedId.IsSet()) return;
  if ((rec.flags & kAlarmComplete) == 0) {
    PData::UpdateSharedAlarmState(rec.sharedId, rec.flags, 0);
    rec.flags |= kAlarmComplete | kAlarmSaved;
  }
  if (typeBefore == kRecTypeUpdate) PData::UpdateSharedAlarmState(rec.sharedId, rec.flags, 1);
}

AlarmRec* SettleSourceAck(AlarmQueueLock& lock, const AlarmRec& told, bool toService, bool sent) {
  AlarmRec* queued = lock.Queued(told.id);
  if (queued == nullptr) return nullptr;
  if (toService) SettleServiceAnswer(*queued, sent);
  queued->flags |= told.flags & (kAlarmComplete | kAlarmSaved);
  return queued;
}
