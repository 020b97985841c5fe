/*
 * Implements the two answer paths on a queued AlarmRec as small steps. The service answer is one
 * flag, serviceAnswerOut, which is set when the answer is taken and cleared when it is settled.
 * The shared-row answer is a bit set, sharedRowOwed, which is copied into a SharedRowAck, worked
 * off by database updates and copied back. UpdateSharedRow is the one step that talks to the
 * database and touches no queued record.
 */
#include "CentralStation/Alarms/SourceAnswers.h"

#include "CentralStation/Alarms/AlarmQueue.h"

#include "data/PData.h"

void SetServiceAnswerForm(AlarmRec& rec, std::uint8_t result) {
  SetBodyWord(rec, kBodyTypeOffset, kBodyAckedToService);
  rec.body[kAlarmVoice] = 0;
  rec.body[kAlarmResultByte] = result;
}

bool OwesServiceAnswer(const AlarmRec& rec) {
  // A record with the local bit, or with its answer already out, owes the service nothing.
  return (rec.flags & kAlarmLocal) == 0 && !rec.serviceAnswerOut;
}

AlarmRec TakeServiceAnswer(AlarmRec& queued) {
  // The flag is set before the copy, so the returned copy carries serviceAnswerOut true as well.
  queued.serviceAnswerOut = true;
  return queued;
}

void SettleServiceAnswer(AlarmRec& queued, bool sent) {
  // The flag is cleared whether or not the answer was sent, so an unsent answer is owed again
  // unless the flags now hold the local bit.
  queued.serviceAnswerOut = false;
  if (sent) queued.flags |= kFlagsCommunicatorAlarm;
}

AlarmRec* SettleSourceAck(AlarmQueueLock& lock, std::uint64_t id, bool sent) {
  AlarmRec* queued = lock.Queued(id);
  if (queued != nullptr) SettleServiceAnswer(*queued, sent);
  return queued;
}

std::uint8_t SharedRowOwedByAck(const AlarmRec& rec, std::uint16_t typeBefore) {
  // A record that did not come from the shared table leaves no row anything owed.
  if (!rec.sharedId.IsSet()) return 0;
  std::uint8_t owed = 0;
  if ((rec.flags & kAlarmComplete) == 0) owed |= kSharedRowOwesState;
  // Both bits can be owed at once; for example, an incomplete record of update type gives 0x03.
  if (typeBefore == kRecTypeUpdate) owed |= kSharedRowOwesClose;
  return owed;
}

bool OweSharedRowAck(AlarmRec& queued, std::uint16_t typeBefore) {
  queued.sharedRowOwed = SharedRowOwedByAck(queued, typeBefore);
  return queued.sharedRowOwed != 0;
}

SharedRowAck TakeSharedRowAck(const AlarmRec& queued) {
  return SharedRowAck{queued.id, queued.sharedId, queued.flags, queued.sharedRowOwed};
}

bool UpdateSharedRow(SharedRowAck& ack) {
  if (ack.owed & kSharedRowOwesState) {
    // This returns at the first failed update. For example, with 0x03 owed and a failed state
    // update, 0x03 stays owed and the flags are unchanged; a failed close after a good state
    // leaves 0x02 owed, with complete and saved set.
    if (!PData::UpdateSharedAlarmState(ack.row, ack.flags, 0)) return false;
    ack.owed &= static_cast<std::uint8_t>(~kSharedRowOwesState);
    // The close update then goes out with these flags.
    ack.flags |= kAlarmComplete | kAlarmSaved;
  }
  if (ack.owed & kSharedRowOwesClose) {
    if (!PData::UpdateSharedAlarmState(ack.row, ack.flags, 1)) return false;
    ack.owed &= static_cast<std::uint8_t>(~kSharedRowOwesClose);
  }
  return true;
}

void SettleSharedRowAck(AlarmQueueLock& lock, const SharedRowAck& ack) {
  AlarmRec* queued = lock.Queued(ack.id);
  if (queued == nullptr) return;
  // Only complete and saved are carried back; other bits on the queued record stay as they are.
  queued->flags |= ack.flags & (kAlarmComplete | kAlarmSaved);
  // This overwrites the record's debt with whatever the update left owed.
  queued->sharedRowOwed = ack.owed;
  lock.Keep(*queued);
}
