#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "CentralStation/Alarms/AlarmRec.h"

namespace historytest {

// Record n of the communicator `mac` (12 hex digits) as the history stores
// it: automation line "01 1234 A%06d" (stored from its prefix on),
// description "Burglary Zone 1", display text "alarm n", flags `flags`.
inline AlarmRecPtr HistoryRecord(int n, std::uint16_t flags, const std::string& mac) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = flags;
  rec->prefixLength = 8;
  std::snprintf(rec->automationText, sizeof rec->automationText, "01 1234 A%06d", n);
  std::snprintf(rec->description, sizeof rec->description, "Burglary Zone 1");
  std::snprintf(rec->displayText, sizeof rec->displayText, "alarm %d", n);
  std::snprintf(rec->macText, sizeof rec->macText, "%s", mac.c_str());
  const std::uint8_t local[kLocalTimeSize] = {26, 12, 15, 9, 5, 7};
  std::memcpy(rec->localTime, local, sizeof local);
  rec->body[kAlarmSource] = 0xFE;
  rec->messageType = kRecTypeAlarm;
  rec->connectionKind = kConnectionTCP;
  return rec;
}

}  // namespace historytest
