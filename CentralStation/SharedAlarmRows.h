#pragma once
#include <cstdint>

#include "CentralStation/AlarmRec.h"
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
