#pragma once
#include <string>
#include <string_view>

#include "CentralStation/Alarms/AlarmRec.h"

// A record as bytes for the alarm journal: every field in the record's
// order, integers little-endian, fixed fields at their full width, behind a
// layout version byte. The held connection, the queue id and whether an
// answer to the service is out are not part of it: a decoded record holds
// no connection (socket -1), has id 0 and no answer out. Bytes
// of the earlier layout, which had no record key, decode with a zero key.

// The record's bytes.
std::string EncodeAlarmRec(const AlarmRec& rec);

// Fills `rec` from `bytes` made by EncodeAlarmRec. Returns false, leaving
// `rec` in an unspecified state, when the bytes are of another length or
// layout version.
bool DecodeAlarmRec(std::string_view bytes, AlarmRec& rec);

// Whether `size` is the length of a record's bytes in a layout that
// DecodeAlarmRec reads (every record of one layout has the same length).
bool IsEncodedAlarmRecSize(std::size_t size);
