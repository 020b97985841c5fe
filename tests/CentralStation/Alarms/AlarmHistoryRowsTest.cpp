/*
 * Checks AlarmRecToHistoryRow: how the automation text is cut after its prefix, and that every
 * other record field reaches its history column, cut to the column's size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CentralStation/Alarms/AlarmHistoryRows.h"

namespace {

TEST(AlarmHistoryRowsTest, AutomationTextStartsAfterItsPrefix) {
  const struct {
    std::int32_t prefixLength;
    const char* stored;
  } rows[] = {
      {8, "E130 01 001"},
      {14, "1 001"},
      {0, "01 1234 E130 01 001"},
      {-1, "E130 01 001"},  // outside 0 to 30: as 8
      {40, "E130 01 001"},
      {30, ""},
  };
  // The stored text "01 1234 E130 01 001" has 19 characters. A prefix of 8 skips "01 1234 ", a
  // prefix of 14 leaves "1 001", and a prefix of 30 runs past the end, leaving an empty text.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.prefixLength);
    AlarmRecPtr rec = MakeAlarmRec();
    std::strcpy(rec->automationText, "01 1234 E130 01 001");
    rec->prefixLength = row.prefixLength;
    AlarmHistoryRow history;
    AlarmRecToHistoryRow(*rec, 0, history);
    EXPECT_STREQ(history.automationText, row.stored);
  }
}

TEST(AlarmHistoryRowsTest, RowTakesTheRecordsFieldsCutToTheirColumns) {
  AlarmRecPtr rec = MakeAlarmRec();
  SetBodyWord(*rec, 12, 0x0071);  // city
  SetBodyWord(*rec, 14, 0xF472);  // CSID
  // Bytes 0xAB and 0x0C are expected back as the account text "AB0C".
  rec->body[16] = 0xAB;
  rec->body[17] = 0x0C;
  rec->body[kAlarmSource] = 7;
  // The test expects the first byte, 26, to give year 2026, and the other bytes to give month,
  // day, hour, minute and second in order.
  const std::uint8_t local[kLocalTimeSize] = {26, 3, 14, 9, 26, 53};
  std::memcpy(rec->localTime, local, sizeof local);
  rec->rxLine = 4;
  // Full fields without terminators: the automation rest keeps 25
  // characters, the other texts their first size-1.
  rec->prefixLength = 0;
  std::memset(rec->automationText, 'a', sizeof rec->automationText);
  std::memset(rec->description, 'd', sizeof rec->description);
  std::memset(rec->displayText, 'x', sizeof rec->displayText);
  std::memset(rec->peerIP, '1', sizeof rec->peerIP);
  std::memset(rec->localIP, '2', sizeof rec->localIP);
  std::memcpy(rec->macText, "02a4e70abcde", 13);
  rec->messageType = kRecTypeDelayed;
  rec->delay = 30;
  rec->eventText[0] = 0x41;
  rec->eventText[99] = 0x77;
  rec->originBits = 0x3E00;
  rec->connectionKind = kConnectionUDP;
  for (std::size_t i = 0; i < kRecordKeySize; ++i) rec->recordKey[i] = static_cast<std::uint8_t>(0xA0 + i);

  AlarmHistoryRow row;
  // 417 is passed as the queue position and must come back unchanged.
  AlarmRecToHistoryRow(*rec, 417, row);
  EXPECT_STREQ(row.account, "AB0C");
  EXPECT_EQ(std::string(row.automationText), std::string(25, 'a'));
  EXPECT_EQ(row.rxLine, 4);
  EXPECT_STREQ(row.source, "U");
  EXPECT_EQ(row.time.year, 2026);
  EXPECT_EQ(row.time.month, 3);
  EXPECT_EQ(row.time.day, 14);
  EXPECT_EQ(row.time.hour, 9);
  EXPECT_EQ(row.time.minute, 26);
  EXPECT_EQ(row.time.second, 53);
  EXPECT_EQ(row.csid, 0xF472);
  EXPECT_EQ(row.city, 0x0071);
  EXPECT_EQ(std::string(row.description), std::string(49, 'd'));
  EXPECT_STREQ(row.macText, "02a4e70abcde");
  EXPECT_EQ(row.queuePosition, 417);
  EXPECT_EQ(std::string(row.extraText), std::string(59, 'x'));
  EXPECT_EQ(row.type, static_cast<std::uint32_t>(kRecTypeDelayed));
  EXPECT_EQ(row.delay, 30u);
  // Raw data and record key are compared byte for byte over the row's own sizes.
  EXPECT_EQ(0, std::memcmp(row.rawData, rec->eventText, sizeof row.rawData));
  EXPECT_EQ(row.origin, 0x3E00);
  EXPECT_EQ(std::string(row.peerIP), std::string(19, '1'));
  EXPECT_EQ(std::string(row.localIP), std::string(19, '2'));
  EXPECT_EQ(row.connectionKind, static_cast<std::uint32_t>(kConnectionUDP));
  EXPECT_EQ(0, std::memcmp(row.recordKey, rec->recordKey, sizeof row.recordKey));
}

}  // namespace
