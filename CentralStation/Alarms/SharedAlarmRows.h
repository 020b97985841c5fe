#pragma once
#include <cstdint>

#include "CentralStation/Alarms/AlarmRec.h"
#include "data/SharedAlarmRec.h"

// The letter the database stores for an alarm body's source byte: 0 'A',
// 1 'C', 3 'M', 9 'I', 0xFE 'P', 0xFF 'S', any other 'U'.
char AlarmSourceLetter(std::uint8_t source);

// Fills `row` (value-initialised first) from `rec` for the shared-alarm
// table: the panel ids (body bytes 12-17) and sequence (8-9) as numbers and
// account text, the body, the texts cut to their columns, the stored
// message, flags, state (the record's automation state), prefix length,
// times and connection details; the row id -1.
void AlarmRecToSharedAlarm(const AlarmRec& rec, SharedAlarmRec& row);

// The reverse, for a row read back from the table: a new record (from
// MakeAlarmRec) with the row's id as shared id, event text, origin bits,
// body, stored message as raw message, flags, due time (the row's second
// time as local time), MAC text, rx line, prefix length, the texts cut to
// their fields, message type, delay, local time, connection kind, IP texts
// and automation state 1. The record holds no connection.
AlarmRecPtr SharedAlarmToAlarmRec(const SharedAlarmRec& row);
