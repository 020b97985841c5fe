#pragma once
#include <cstdint>

#include "CentralStation/Alarms/AlarmRec.h"
#include "data/AlarmHistoryRow.h"

// Fills `row` (value-initialised first) from the finished record `rec` for
// the alarm history: the account text of body bytes 16-17, the automation
// line after its prefix (a prefix length outside 0 to 30 counts as 8; at
// most 25 characters), the receiver line, the source letter, the local time
// (year + 2000), CSID and city of body bytes 14-15 and 12-13 as numbers,
// the description (49 characters), MAC text (12), `queuePosition`, the
// display text (59), message type, delay, event text, origin bits, peer and
// local IP texts (19 each) and connection kind.
void AlarmRecToHistoryRow(const AlarmRec& rec, std::int32_t queuePosition, AlarmHistoryRow& row);
