#pragma once
#include <cstdint>

#include "data/DbId.h"
#include "data/DbTime.h"

// One shared alarm as the shared-alarm procedures save and read it (the
// states of a row are the table in db/create.sql). Value-initialise before a
// fill. Texts are NUL-terminated UTF-8.
struct SharedAlarmRec {
  std::uint8_t body[100] = {};          // the 41-byte alarm body, then zeros
  char account[5] = {};                 // body bytes 16 and 17 as "%2.2X%2.2X"
  char automationText[30] = {};
  std::uint32_t prefixLength = 0;
  std::int16_t rxLine = 0;
  char source[2] = {};                  // one letter
  SystemTime time;                      // local reception time
  std::uint16_t csid = 0;
  std::uint16_t city = 0;
  char description[50] = {};
  char macText[13] = {};
  char extraText[60] = {};
  std::uint32_t type = 0;               // message type
  std::uint32_t delay = 0;              // seconds; not read back
  std::uint32_t sequence = 0;           // body bytes 8 and 9; not read back
  std::uint32_t recordFlag = 0;         // the row's state: 1 new, 2 sent, 3 finished
  DbId sharedId = DbId::None();         // the row's id, none when not saved yet
  std::uint32_t flags = 0;              // the alarm's flag word
  std::uint8_t storedMessage[256] = {}; // received message or prepared reply
  std::uint32_t storedLength = 0;
  SystemTime secondTime;                // the row's due time; read only
  std::uint8_t eventData[100] = {};
  std::int16_t origin = 0;              // network-of-origin bits
  char peerIP[20] = {};
  char localIP[20] = {};
  std::uint32_t connectionKind = 0;     // 1 TCP, 2 UDP
};
