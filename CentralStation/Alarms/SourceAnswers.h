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

// Whether the automation's ACK of `rec` leaves its shared-alarm row to be
// updated: it has a row, and the row is not complete yet or belongs to an
// update alarm (`typeBefore`: the body type before the ACK's mark).
bool OwesSharedRowUpdate(const AlarmRec& rec, std::uint16_t typeBefore);
// Without the queue lock, on a copy of the record as the ACK marked it:
// a row not complete yet gets the record's flags, and the copy complete and
// saved (its row is its storage); an update alarm's row is closed as well.
void UpdateSharedRowOnAck(AlarmRec& rec, std::uint16_t typeBefore);
// Requires the queue lock. The queued record of `told` (the copy an ACK
// marked, after its source was told), found again by its id, settled: its
// answer to the service, when `toService`, settled as `sent` or owed
// again, and what the row's update made of the copy (complete, saved)
// kept. Returns the queued record for the caller to finish and Keep, or
// null when it left the queue meanwhile.
AlarmRec* SettleSourceAck(AlarmQueueLock& lock, const AlarmRec& told, bool toService, bool sent);
