#pragma once
#include <cstdint>

#include "CentralStation/Alarms/AlarmRec.h"

class AlarmQueueLock;

// The answers that go back to where an alarm came from once the automation
// took it or failed it: to the network service (a session alarm) and to the
// shared-alarm table (an alarm of a row there). A send to the service may
// wait for the session's socket and a row's update for the database, so
// neither is made under the queue lock: under the lock the answerer marks
// the record and copies what is to go, lets the lock go, sends or updates,
// and settles the queued record, found again by its id, in a second short
// hold of the lock.
//
// A record whose answer to the service is out (TakeServiceAnswer until
// SettleServiceAnswer) is answered by no one else meanwhile, so each record
// gets one answer, as when the whole answer was given under the lock.
//
// A shared-alarm row is told of the ACK by the alarm-save run, never on the
// thread that had the ACK (the automation's lines do not wait for the
// database): the ACK's mark notes in the record what its row is owed
// (OweSharedRowAck), the run takes it (TakeSharedRowAck), updates the row
// (UpdateSharedRow) and settles the record (SettleSharedRowAck). An update
// that fails is owed still and tried again by a later run, until the row
// has it; until then the record is neither saved nor removed, and the
// journal keeps it, since only the record knows that the automation took
// the alarm.

// The answer's result (body byte 26).
inline constexpr std::uint8_t kServiceAnswerDelivered = 0;
inline constexpr std::uint8_t kServiceAnswerFailed = 1;

// Puts the body into its answer form: type 0x0101, no voice call-back,
// `result`.
void SetServiceAnswerForm(AlarmRec& rec, std::uint8_t result);

// Whether the record still owes the service an answer that no one is
// sending now.
bool OwesServiceAnswer(const AlarmRec& rec);
// Requires the queue lock and OwesServiceAnswer(queued). Marks the queued
// record as having its answer out and returns the copy to send (in the
// form the caller gave the record or gives the copy).
AlarmRec TakeServiceAnswer(AlarmRec& queued);
// Requires the queue lock; `queued` is the record an answer was taken from.
// Sent: it owes the service nothing more (local, complete). Not sent: it
// owes the answer again.
void SettleServiceAnswer(AlarmRec& queued, bool sent);
// Requires the queue lock. The queued record `id`, whose answer to the
// service an ACK took, settled as `sent` or owed again. Returns it for
// the caller to finish and Keep, or null when it left the queue meanwhile.
AlarmRec* SettleSourceAck(AlarmQueueLock& lock, std::uint64_t id, bool sent);

// What a shared-alarm row is owed of the automation's ACK (the bits of
// AlarmRec::sharedRowOwed): its state, the record's flags (a row not
// complete yet; the record is complete and saved once the row has it, its
// row being its storage); its close (an update alarm's row).
inline constexpr std::uint8_t kSharedRowOwesState = 0x01;
inline constexpr std::uint8_t kSharedRowOwesClose = 0x02;

// What the automation's ACK of `rec` leaves its row owed; `typeBefore` is
// the body type before the ACK's mark. 0 for a record without a row.
std::uint8_t SharedRowOwedByAck(const AlarmRec& rec, std::uint16_t typeBefore);
// Requires the queue lock; `queued` was just marked delivered and
// acknowledged by the automation's ACK. Notes what its row is owed; the
// caller tells the journal (Keep) and, after the lock, starts the alarm
// save (AlarmQueue::StartAlarmSave) when this returns true.
bool OweSharedRowAck(AlarmRec& queued, std::uint16_t typeBefore);

// One row's owed ACK, copied under the queue lock for the update without it.
struct SharedRowAck {
  std::uint64_t id = 0;       // the queued record
  DbId row = DbId::None();
  std::uint16_t flags = 0;    // the state the row gets; then the record's
  std::uint8_t owed = 0;      // kSharedRowOwes... bits still owed
};
// Requires the queue lock and queued.sharedRowOwed set.
SharedRowAck TakeSharedRowAck(const AlarmRec& queued);
// Without the queue lock: the row's state, then its close, each only once
// everything before it went through (PData::UpdateSharedAlarmState).
// Clears in `ack` what went through, and after the state gives its flags
// complete and saved. Returns whether the row has everything now.
bool UpdateSharedRow(SharedRowAck& ack);
// Requires the queue lock: the queued record of `ack`, found by its id,
// takes what went through (complete and saved after its state; what is
// still owed) and is kept in the journal. Nothing when it left the queue.
void SettleSharedRowAck(AlarmQueueLock& lock, const SharedRowAck& ack);
