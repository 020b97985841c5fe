/*
 * Tests the mapping between an alarm record and the row kept in the shared alarm table. It covers
 * the one-letter source column, how each record field is cut to its column, and how a row read
 * back rebuilds a record. On the way back, the row's id and due time come through, and no
 * connection does. It also covers how an oversized stored length is bounded.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "CentralStation/Alarms/SharedAlarmRows.h"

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
  // Distinct bytes make any misplaced byte of the body copy show in the memcmp below.
  for (std::size_t i = 0; i < kAlarmDataSize; ++i) rec->body[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The row takes sequence, city and CSID from these 16-bit body words.
  SetBodyWord(*rec, kBodySequenceOffset, 0x1234);
  SetBodyWord(*rec, 12, 0x0071);  // city
  SetBodyWord(*rec, 14, 0x0472);  // CSID
  // The account is these two bytes as uppercase hex, two digits each: 0xAB gives "AB" and 0x0C
  // gives "0C", so the account is "AB0C".
  rec->body[16] = 0xAB;
  rec->body[17] = 0x0C;
  rec->body[kAlarmSource] = 7;
  rec->flags = kFlagsDelayedAlarm;
  // The first byte is the year past 2000, so 26 comes out as 2026. It is followed by month 3, day
  // 14 and, last, second 53.
  const std::uint8_t local[kLocalTimeSize] = {26, 3, 14, 9, 26, 53};
  std::memcpy(rec->localTime, local, sizeof local);
  rec->rxLine = 4;
  rec->prefixLength = 40;
  // Full fields without terminators: each column keeps its first size-1.
  std::memset(rec->automationText, 'a', sizeof rec->automationText);
  std::memset(rec->description, 'd', sizeof rec->description);
  std::memset(rec->displayText, 'x', sizeof rec->displayText);
  std::memset(rec->peerIP, '1', sizeof rec->peerIP);
  // The 13 bytes include the terminator.
  std::memcpy(rec->macText, "02a4e70abcde", 13);
  std::strcpy(rec->localIP, "192.0.2.1");
  rec->automationState = kAutomationStateMade;
  rec->messageType = kRecTypeDelayed;
  rec->delay = 30;
  // The last byte of each field shows the whole field is copied, while the length itself is copied
  // as given.
  rec->rawMessage[255] = 0x5A;
  rec->rawLength = 80;
  rec->eventText[99] = 0x77;
  rec->originBits = 0x0600;
  rec->connectionKind = kConnectionUDP;
  rec->sharedId = DbId(17);

  SharedAlarmRec row;
  // The 0xFFFF preset shows the row's flags are replaced by the record's, not merged.
  row.flags = 0xFFFF;
  AlarmRecToSharedAlarm(*rec, row);
  EXPECT_EQ(0, std::memcmp(row.body, rec->body, kAlarmDataSize));
  // The body column is one byte longer than the data and ends in a zero.
  EXPECT_EQ(row.body[kAlarmDataSize], 0);
  EXPECT_STREQ(row.account, "AB0C");
  EXPECT_EQ(row.city, 0x0071);
  EXPECT_EQ(row.csid, 0x0472);
  EXPECT_EQ(row.sequence, 0x1234u);
  // Source 7 has no letter of its own and is stored as the string "U".
  EXPECT_STREQ(row.source, "U");
  EXPECT_EQ(row.time.year, 2026);
  EXPECT_EQ(row.time.month, 3);
  EXPECT_EQ(row.time.day, 14);
  EXPECT_EQ(row.time.second, 53);
  EXPECT_EQ(row.rxLine, 4);
  EXPECT_EQ(row.prefixLength, 40u);
  EXPECT_EQ(std::string(row.automationText), std::string(29, 'a'));  // whole, prefix included
  EXPECT_EQ(std::string(row.description), std::string(49, 'd'));
  // The record's display text lands in the extraText column.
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
  // The UDP kind is stored as the number 2.
  EXPECT_EQ(row.connectionKind, 2u);
  EXPECT_EQ(row.sharedId, DbId::None());  // a new row, whatever the record held
}


// A row read back makes the record it was made from (the fields the table
// keeps), with its id, the due time and no connection.
TEST(SharedAlarmRowsTest, RowReadBackMakesTheRecordAgain) {
  AlarmRecPtr rec = MakeAlarmRec();
  for (std::size_t i = 0; i < kAlarmDataSize; ++i) rec->body[i] = static_cast<std::uint8_t>(i + 1);
  rec->flags = kFlagsUpdateAlarm;
  const std::uint8_t local[kLocalTimeSize] = {26, 12, 15, 9, 5, 7};
  std::memcpy(rec->localTime, local, sizeof local);
  rec->rxLine = 3;
  rec->prefixLength = 8;
  std::strcpy(rec->automationText, "01 0001 E130");
  std::strcpy(rec->description, "Burglary");
  std::strcpy(rec->displayText, "display");
  std::strcpy(rec->macText, "02a4e70abcde");
  std::strcpy(rec->peerIP, "10.1.2.3");
  std::strcpy(rec->localIP, "10.1.2.4");
  rec->rawLength = 91;
  rec->rawMessage[90] = 0x5A;
  rec->eventText[0] = 0x33;
  rec->originBits = 0x0600;
  rec->messageType = kRecTypeUpdate;
  rec->connectionKind = kConnectionTCP;
  rec->automationState = kAutomationStateUpdate;

  SharedAlarmRec row;
  AlarmRecToSharedAlarm(*rec, row);
  // The id is set as the table would set it once the row is stored.
  row.sharedId = DbId(42);
  // In the order this test uses, the fields are year 2026, month 12, a zero, day 15, hour 9,
  // minute 6, and zeros after that.
  row.secondTime = SystemTime{2026, 12, 0, 15, 9, 6, 0, 0};
  AlarmRecPtr back = SharedAlarmToAlarmRec(row);

  EXPECT_EQ(back->sharedId, DbId(42));
  EXPECT_EQ(std::memcmp(back->body, rec->body, kAlarmDataSize), 0);
  EXPECT_EQ(back->flags, rec->flags);
  EXPECT_EQ(std::memcmp(back->localTime, rec->localTime, kLocalTimeSize), 0);
  EXPECT_EQ(back->rxLine, 3);
  EXPECT_EQ(back->prefixLength, 8);
  EXPECT_STREQ(back->automationText, rec->automationText);
  EXPECT_STREQ(back->description, rec->description);
  EXPECT_STREQ(back->displayText, rec->displayText);
  EXPECT_STREQ(back->macText, rec->macText);
  EXPECT_STREQ(back->peerIP, rec->peerIP);
  EXPECT_STREQ(back->localIP, rec->localIP);
  EXPECT_EQ(back->rawLength, 91);
  EXPECT_EQ(back->rawMessage[90], 0x5A);
  EXPECT_EQ(back->eventText[0], 0x33);
  EXPECT_EQ(back->originBits, 0x0600);
  EXPECT_EQ(back->messageType, kRecTypeUpdate);
  EXPECT_EQ(back->connectionKind, kConnectionTCP);
  // The state comes back as made, not the update state the record had.
  EXPECT_EQ(back->automationState, kAutomationStateMade);
  // No connection survives the round trip.
  EXPECT_EQ(back->socket, -1);
  std::tm due{};
  // tm_year counts from 1900 (126 is 2026) and tm_mon from zero (11 is December). tm_isdst -1 lets
  // mktime decide daylight saving for that local time.
  due.tm_year = 126, due.tm_mon = 11, due.tm_mday = 15, due.tm_hour = 9, due.tm_min = 6;
  due.tm_isdst = -1;
  EXPECT_EQ(back->dueTime, static_cast<std::int64_t>(std::mktime(&due)));
}

// A stored length beyond the field is cut to it.
TEST(SharedAlarmRowsTest, StoredLengthIsBoundedByTheRecordsField) {
  SharedAlarmRec row;
  row.storedLength = 5000;
  // A stored length of 5000 is cut to kRawMessageSize.
  EXPECT_EQ(SharedAlarmToAlarmRec(row)->rawLength, static_cast<std::int32_t>(kRawMessageSize));
}
}  // namespace
