#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "data/DbTime.h"

// One finished alarm as sp_SaveNewAlarm4 stores it in the alarm history,
// made from the alarm record by the alarm-save pass. Value-initialise
// before a fill. Texts are NUL-terminated UTF-8.
struct AlarmHistoryRow {
  char account[5] = {};          // body bytes 16 and 17 as "%2.2X%2.2X"
  char automationText[30] = {};  // the automation line after its prefix, at most 25 characters
  std::int16_t rxLine = 0;
  char source[2] = {};           // one letter
  SystemTime time;               // local reception time
  std::uint16_t csid = 0;
  std::uint16_t city = 0;
  char description[50] = {};
  char macText[13] = {};
  std::int32_t queuePosition = 0;  // the record's index in the alarm queue; not stored
  char extraText[60] = {};         // the display text
  std::uint32_t type = 0;          // message type
  std::uint32_t delay = 0;         // seconds
  std::uint8_t rawData[100] = {};  // the record's event text
  std::int16_t origin = 0;         // network-of-origin bits
  char peerIP[20] = {};
  char localIP[20] = {};
  std::uint32_t connectionKind = 0;  // 1 TCP, 2 UDP, 0 other
  // The alarm record's identity: a row whose key is stored already is not
  // stored again. All zero: none (stored as NULL, never a repeat).
  std::uint8_t recordKey[16] = {};
};

// The most rows one history call stores.
inline constexpr std::size_t kAlarmHistoryBatchSize = 1000;

// Whether a row's status from a history call says it was stored
// (SQL_PARAM_SUCCESS or SQL_PARAM_SUCCESS_WITH_INFO).
inline bool AlarmHistoryRowStored(SQLUSMALLINT status) {
  return status == SQL_PARAM_SUCCESS || status == SQL_PARAM_SUCCESS_WITH_INFO;
}
