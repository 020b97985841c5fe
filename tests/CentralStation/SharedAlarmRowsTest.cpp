/*
 * Tests how an alarm source byte maps to its one-letter code, and how a queued alarm record is
 * copied into a shared alarm row. The second test gives every record field a recognisable value,
 * leaving some text fields without a terminator. It converts the record with AlarmRecToSharedAlarm
 * and checks each column: the body is copied, the account is built from body bytes, the local time
 * is widened, each text column is cut to its size less one, and the shared id is new.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CentralStation/SharedAlarmRows.h"

namespace {

TEST(SharedAlarmRowsTest, SourceLetters) {
  const struct {
    std::uint8_t source;
    char letter;
  } rows[] = {{0, 'A'}, {1, 'C'}, {2, 'U'}, {3, 'M'}, {7, 'U'}, {9, 'I'}, {0xFD, 'U'}, {0xFE, 'P'}, {0xFF, 'S'}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    EXPECT_EQ(AlarmSourceLetter(row.source), row.letter);
  }
}

TEST(SharedAlarmRowsTest, RowTakesTheRecordsFieldsCutToTheirColumns) {
  AlarmRecPtr rec = MakeAlarmRec();
  // Pattern bytes from 0xA0 upward let the body comparison catch any shifted or missing byte; the
  // words set next overwrite parts of the pattern.
  for (std::size_t i = 0; i < kAlarmDataSize; ++i) rec->body[i] = static_cast<std::uint8_t>(0xA0 + i);
  SetBodyWord(*rec, kBodySequenceOffset, 0x1234);
  SetBodyWord(*rec, 12, 0x0071);  // city
  SetBodyWord(*rec, 14, 0x0472);  // CSID
  // These two account bytes appear in the row as the upper-case hex text "AB0C".
  rec->body[16] = 0xAB;
  rec->body[17] = 0x0C;
  rec->body[kAlarmSource] = 7;
  rec->flags = kFlagsDelayedAlarm;
  // The year byte 26 becomes 2026 in the row's time.
  const std::uint8_t local[kLocalTimeSize] = {26, 3, 14, 9, 26, 53};
  std::memcpy(rec->localTime, local, sizeof local);
  rec->rxLine = 4;
  rec->prefixLength = 40;
  // Full fields without terminators: each column keeps its first size-1.
  std::memset(rec->automationText, 'a', sizeof rec->automationText);
  std::memset(rec->description, 'd', sizeof rec->description);
  std::memset(rec->displayText, 'x', sizeof rec->displayText);
  std::memset(rec->peerIP, '1', sizeof rec->peerIP);
  std::memcpy(rec->macText, "02a4e70abcde", 13);
  std::strcpy(rec->localIP, "192.0.2.1");
  rec->automationState = kAutomationStateMade;
  rec->messageType = kRecTypeDelayed;
  rec->delay = 30;
  rec->rawMessage[255] = 0x5A;
  rec->rawLength = 80;
  rec->eventText[99] = 0x77;
  rec->originBits = 0x0600;
  rec->connectionKind = kConnectionUDP;
  rec->sharedId = 17;

  SharedAlarmRec row;
  // Set to all ones first, so the check on flags proves that the conversion writes the field.
  row.flags = 0xFFFF;
  AlarmRecToSharedAlarm(*rec, row);
  EXPECT_EQ(0, std::memcmp(row.body, rec->body, kAlarmDataSize));
  // The row body holds one byte past the record's data, and the conversion sets that byte to zero.
  EXPECT_EQ(row.body[kAlarmDataSize], 0);
  EXPECT_STREQ(row.account, "AB0C");
  EXPECT_EQ(row.city, 0x0071);
  EXPECT_EQ(row.csid, 0x0472);
  EXPECT_EQ(row.sequence, 0x1234u);
  EXPECT_STREQ(row.source, "U");
  EXPECT_EQ(row.time.year, 2026);
  EXPECT_EQ(row.time.month, 3);
  EXPECT_EQ(row.time.day, 14);
  EXPECT_EQ(row.time.second, 53);
  EXPECT_EQ(row.rxLine, 4);
  EXPECT_EQ(row.prefixLength, 40u);
  EXPECT_EQ(std::string(row.automationText), std::string(29, 'a'));  // whole, prefix included
  EXPECT_EQ(std::string(row.description), std::string(49, 'd'));
  // The record's displayText goes into the row's extraText column.
  EXPECT_EQ(std::string(row.extraText), std::string(59, 'x'));
  EXPECT_EQ(std::string(row.peerIP), std::string(19, '1'));
  EXPECT_STREQ(row.localIP, "192.0.2.1");
  EXPECT_STREQ(row.macText, "02a4e70abcde");
  EXPECT_EQ(row.type, static_cast<std::uint32_t>(kRecTypeDelayed));
  EXPECT_EQ(row.delay, 30u);
  EXPECT_EQ(row.recordFlag, 1u);
  EXPECT_EQ(row.flags, kFlagsDelayedAlarm);
  EXPECT_EQ(row.storedMessage[255], 0x5A);
  EXPECT_EQ(row.storedLength, 80u);
  EXPECT_EQ(row.eventData[99], 0x77);
  EXPECT_EQ(row.origin, 0x0600);
  // The row stores kConnectionUDP as its numeric value 2.
  EXPECT_EQ(row.connectionKind, 2u);
  EXPECT_EQ(row.sharedId, -1);  // a new row, whatever the record held
}

}  // namespace
