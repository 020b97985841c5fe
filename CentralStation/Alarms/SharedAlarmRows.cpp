/*
 * Converts between an in-memory alarm record and a shared-alarm table row, in both directions.
 * Text fields go through CopyText, which cuts to the target and terminates. Body, raw message and
 * event bytes are copied whole, and panel ids and the sequence come from big-endian body words.
 * Converting back builds a fresh record, takes its due time from the row's second time, and marks
 * its automation state as made.
 */
#include "CentralStation/Alarms/SharedAlarmRows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CentralStation/Alarms/AlarmRowFields.h"

using namespace alarmrow;

// Maps the body's source byte to one letter for the row. kAlarmSourceReceiver (0xFF) gives 'S',
// and any value not listed gives 'U'.
char AlarmSourceLetter(std::uint8_t source) {
  switch (source) {
    case 0: return 'A';
    case 1: return 'C';
    case 3: return 'M';
    case 9: return 'I';
    case 0xFE: return 'P';
    case 0xFF: return 'S';
    default: return 'U';
  }
}

void AlarmRecToSharedAlarm(const AlarmRec& rec, SharedAlarmRec& row) {
  // Resetting the row first leaves every field not set below, such as secondTime, at its zero
  // value.
  row = SharedAlarmRec{};
  std::memcpy(row.body, rec.body, sizeof rec.body);
  AccountText(rec, row.account);
  CopyText(row.automationText, rec.automationText);
  row.prefixLength = static_cast<std::uint32_t>(rec.prefixLength);
  row.rxLine = static_cast<std::int16_t>(rec.rxLine);
  row.source[0] = AlarmSourceLetter(rec.body[kAlarmSource]);
  row.time = LocalTimeOf(rec);
  // Body bytes 14 and 15, high byte first: 0x00 0x2A give CSID 42.
  row.csid = BodyWord(rec, kBodyAlarmCsid);
  row.city = BodyWord(rec, kBodyAlarmCity);
  CopyText(row.description, rec.description);
  CopyText(row.macText, rec.macText);
  CopyText(row.extraText, rec.displayText);
  row.type = static_cast<std::uint32_t>(rec.messageType);
  row.delay = static_cast<std::uint32_t>(rec.delay);
  row.sequence = BodyWord(rec, kBodySequenceOffset);
  row.recordFlag = static_cast<std::uint32_t>(rec.automationState);
  // The row never takes the record's sharedId; it starts with none.
  row.sharedId = DbId::None();
  row.flags = rec.flags;
  std::memcpy(row.storedMessage, rec.rawMessage, sizeof rec.rawMessage);
  row.storedLength = static_cast<std::uint32_t>(rec.rawLength);
  std::memcpy(row.eventData, rec.eventText, sizeof rec.eventText);
  row.origin = static_cast<std::int16_t>(rec.originBits);
  CopyText(row.peerIP, rec.peerIP);
  CopyText(row.localIP, rec.localIP);
  row.connectionKind = static_cast<std::uint32_t>(rec.connectionKind);
}

AlarmRecPtr SharedAlarmToAlarmRec(const SharedAlarmRec& row) {
  // Fields the row lacks keep the fresh record's values: socket -1, a zero record key and id 0.
  AlarmRecPtr rec = MakeAlarmRec();
  rec->sharedId = row.sharedId;
  std::memcpy(rec->eventText, row.eventData, sizeof rec->eventText);
  rec->originBits = static_cast<std::uint16_t>(row.origin);
  std::memcpy(rec->body, row.body, sizeof rec->body);
  std::memcpy(rec->rawMessage, row.storedMessage, sizeof rec->rawMessage);
  // The stored length is clamped to the raw buffer: a row claiming 300 gives 256.
  rec->rawLength = static_cast<std::int32_t>(std::min<std::uint32_t>(row.storedLength,
                                                                    kRawMessageSize));
  rec->flags = static_cast<std::uint16_t>(row.flags);
  std::tm due{};
  due.tm_year = row.secondTime.year - 1900;
  due.tm_mon = row.secondTime.month - 1;
  due.tm_mday = row.secondTime.day;
  due.tm_hour = row.secondTime.hour;
  due.tm_min = row.secondTime.minute;
  due.tm_sec = row.secondTime.second;
  due.tm_isdst = -1;
  // A row year of 0 means no due time and gives 0. Otherwise mktime reads the fields as local
  // time, and tm_isdst -1 lets it decide whether daylight saving applies.
  rec->dueTime = row.secondTime.year == 0 ? 0 : static_cast<std::int64_t>(std::mktime(&due));
  CopyText(rec->macText, row.macText);
  rec->rxLine = static_cast<std::uint16_t>(row.rxLine);
  rec->prefixLength = static_cast<std::int32_t>(row.prefixLength);
  CopyText(rec->automationText, row.automationText);
  CopyText(rec->description, row.description);
  CopyText(rec->displayText, row.extraText);
  rec->messageType = static_cast<std::int32_t>(row.type);
  rec->delay = static_cast<std::int32_t>(row.delay);
  // The byte holds the year minus 2000, so 2024 gives 24. Years before 2000 cannot be held and
  // become 0.
  rec->localTime[0] = static_cast<std::uint8_t>(row.time.year >= kLocalYearBase
                                                    ? row.time.year - kLocalYearBase : 0);
  rec->localTime[1] = static_cast<std::uint8_t>(row.time.month);
  rec->localTime[2] = static_cast<std::uint8_t>(row.time.day);
  rec->localTime[3] = static_cast<std::uint8_t>(row.time.hour);
  rec->localTime[4] = static_cast<std::uint8_t>(row.time.minute);
  rec->localTime[5] = static_cast<std::uint8_t>(row.time.second);
  rec->connectionKind = static_cast<std::int32_t>(row.connectionKind);
  CopyText(rec->localIP, row.localIP);
  CopyText(rec->peerIP, row.peerIP);
  // Set to made whatever the row's recordFlag says.
  rec->automationState = kAutomationStateMade;
  return rec;
}
