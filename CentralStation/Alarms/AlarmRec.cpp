/*
 * Creates, frees and inspects alarm records. The deleter behind AlarmRecPtr closes the held
 * connection before it deletes the record. The flag tests decide saving and removal, and the word
 * helpers read and write big-endian body fields.
 */
#include "CentralStation/Alarms/AlarmRec.h"

#include "foundation/SocketHelpers.h"

void CloseAlarmSocket(AlarmRec& rec) { CloseSocketHandle(rec.socket); }

void AlarmRecDeleter::operator()(AlarmRec* rec) const {
  if (rec == nullptr) return;
  CloseAlarmSocket(*rec);
  delete rec;
}

AlarmRecPtr MakeAlarmRec() { return AlarmRecPtr(new AlarmRec()); }

bool AlarmMayBeSaved(std::uint16_t flags) {
  // All three mask bits must be set. A fresh communicator alarm (0x0011) masks to 0x0011, not
  // 0x0019, so it can be saved only after kAlarmAcknowledged is added, and only until kAlarmSaved
  // is set.
  return (flags & kAlarmSaveMask) == kAlarmSaveMask && !(flags & kAlarmSaved);
}

bool AlarmMayBeRemoved(std::uint16_t flags) {
  return (flags & kAlarmSaved) && !(flags & kAlarmPending) &&
         (flags & kAlarmRemoveMask) == kAlarmRemoveMask;
}

std::uint16_t BodyWord(const AlarmRec& rec, std::size_t offset) {
  // The first byte is the high one: body bytes 0x12 0x34 give 0x1234.
  return static_cast<std::uint16_t>(rec.body[offset] << 8 | rec.body[offset + 1]);
}

void SetBodyWord(AlarmRec& rec, std::size_t offset, std::uint16_t value) {
  rec.body[offset] = static_cast<std::uint8_t>(value >> 8);
  rec.body[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}
