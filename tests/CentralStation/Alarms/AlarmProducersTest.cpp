/*
 * Tests the functions that build alarm records and queue them (event alarms, event alarms with
 * text, delayed-alarm updates and plain adds) by checking the body bytes, times, flags and
 * formatted texts each one fills in. The fixture sets TZ to EST5 and puts the clock at a fixed UTC
 * second, so the UTC fields in the body and the local fields in localTime differ by five hours;
 * the destructor restores the caller's TZ. TakeOnly removes the single queued record under the
 * queue lock, so each test inspects exactly what one producer queued and leaves the queue empty.
 */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"

namespace {

// These six bytes are expected back in hex as the macText "02a4e70abcde".
constexpr std::uint8_t kMac[6] = {0x02, 0xA4, 0xE7, 0x0A, 0xBC, 0xDE};

// Runs in a zone five hours behind UTC, so local and UTC fields differ.
class AlarmProducersTest : public ::testing::Test, public alarmtest::QueueFixture {
 protected:
  AlarmProducersTest() {
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    // tzset must follow setenv so that local-time conversions see the new zone; EST5 is a fixed
    // five hours behind UTC with no daylight saving.
    setenv("TZ", "EST5", 1);
    tzset();
    // 2026-12-15 14:05:07 UTC = 09:05:07 local.
    clock_.Set(std::chrono::system_clock::from_time_t(1797343507));
  }
  ~AlarmProducersTest() override {
    // Putting back the original value, or removing TZ if there was none, and calling tzset again
    // keeps the forced zone from reaching later tests.
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }
  // Takes the only queued record out of the queue.
  AlarmRecPtr TakeOnly() {
    AlarmQueueLock lock(queue_);
    // This is an EXPECT rather than an ASSERT because the function returns a value; on an empty
    // queue it returns nullptr, and the callers' ASSERT_TRUE then stops the test.
    EXPECT_EQ(lock.Records().size(), 1u);
    if (lock.Records().empty()) return nullptr;
    AlarmRecPtr rec = std::move(lock.Records().front());
    // Clearing under the same lock leaves the queue empty for the next row or producer call.
    lock.Records().clear();
    return rec;
  }
  std::string savedTz_;
  bool hadTz_ = false;
};

void ExpectBytes(const std::uint8_t* bytes, std::initializer_list<int> expected) {
  int i = 0;
  // Only as many bytes as the list holds are compared, and a failure names the index of the
  // mismatched byte.
  for (int value : expected) EXPECT_EQ(bytes[i++], value) << "byte " << i - 1;
}

TEST_F(AlarmProducersTest, EventAlarmFillsWhatTheRecordNeeds) {
  // The rx line comes out as 4 because the CSID's low byte is 0, below the 0x20 primary, so no
  // distance is added.
  queue_.SetRxLineConfig({4, true, 0x20});
  ASSERT_EQ(GenEventAlarm(kEventDatabaseLost, 0x1234, 0x0A, 0x0123, kMac, kFlagsCommunicatorAlarm,
                          77, 88),
            kAlarmQueued);
  const AlarmRecPtr rec = TakeOnly();
  ASSERT_TRUE(rec);
  ExpectBytes(rec->body + 12, {0x00, 0x0A, 0x01, 0x23, 0x12, 0x34});    // city, CSID, account BE
  ExpectBytes(rec->body + 18, {0x19, 0x61, 0x00, 0x00, 0xB0});          // the event
  // The UTC hour 14 against the local hour 9 in localTime shows the five-hour EST5 offset.
  ExpectBytes(rec->body + 27, {12, 15, 26, 14, 5, 7, 0, 0xFF});         // UTC, 0, source 'S'
  ExpectBytes(rec->localTime, {26, 12, 15, 9, 5, 7});                   // local
  EXPECT_EQ(rec->flags, 0x0011);
  EXPECT_EQ(rec->automationState, 1);
  EXPECT_EQ(rec->socket, -1);
  EXPECT_EQ(rec->sharedId, DbId::None());
  EXPECT_EQ(rec->messageType, 0);
  EXPECT_STREQ(rec->macText, "02a4e70abcde");
  EXPECT_EQ(rec->receiverNumber, 77u);
  EXPECT_EQ(rec->groupNumber, 88u);
  EXPECT_EQ(rec->rxLine, 4);  // the body header's CSID is 0
  EXPECT_STREQ(rec->automationText, "04 1234 18 E961 00 C000");
  EXPECT_EQ(rec->prefixLength, 8);
  // The display text carries the local time 09:05:07 and the date as MM/DD/YYYY, followed by the
  // automation text.
  EXPECT_STREQ(rec->displayText, "S Pri 09:05:07 12/15/2026 04 1234 18 E961 00 C000");
  EXPECT_NE(rec->id, 0u);
  EXPECT_TRUE(newAlarm_.IsSet());
}

// The queue formats each new record with the line settings it was given.
TEST_F(AlarmProducersTest, QueuedRecordsGetTheLineOfTheReportFormat) {
  // With these line settings the automation text carries the account as ten digits, 0000001234,
  // instead of four.
  queue_.SetLineSettings({2, 2});
  ASSERT_EQ(GenEventAlarm(kEventDatabaseLost, 0x1234, 0x0A, 0x0123, kMac, kFlagsCommunicatorAlarm,
                          77, 88),
            kAlarmQueued);
  const AlarmRecPtr rec = TakeOnly();
  ASSERT_TRUE(rec);
  EXPECT_STREQ(rec->automationText, "01 0000001234 58 E961 00 C000");
  EXPECT_EQ(rec->prefixLength, 17);
}

TEST_F(AlarmProducersTest, EventAlarmTextKeepsAtMost100Bytes) {
  const std::string longText(150, 'x');
  const struct {
    std::string text;
    std::size_t kept;
  } rows[] = {{"Comm Fail 1.2.3.4", 17}, {longText, 100}};
  for (const auto& row : rows) {
    ASSERT_EQ(GenEventAlarmText(kEventCommFail, 1, 2, 3, kMac, kFlagsCommunicatorAlarm, 0, 0,
                                row.text, 0x0400),
              kAlarmQueued);
    const AlarmRecPtr rec = TakeOnly();
    ASSERT_TRUE(rec);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec->eventText), row.kept),
              row.text.substr(0, row.kept));
    // Every byte after the kept text, up to kEventTextSize, must be zero.
    for (std::size_t i = row.kept; i < kEventTextSize; ++i) EXPECT_EQ(rec->eventText[i], 0) << i;
    EXPECT_EQ(rec->originBits, 0x0400);
    ExpectBytes(rec->body + 18, {0x55, 0x55, 0x15, 0x55, 0x60});
  }
}

TEST_F(AlarmProducersTest, UpdateAlarmFromDelayedAlarm) {
  std::uint8_t body[kAlarmDataSize];
  // Every byte gets a distinct value, so any byte moved or overwritten by the update shows up in
  // the comparison below.
  for (std::size_t i = 0; i < kAlarmDataSize; ++i) body[i] = static_cast<std::uint8_t>(0xA0 + i);
  body[0] = 0x02;
  body[1] = 0x01;
  body[37] = 0x00;
  // Bytes 37 and 38 hold the delay big-endian: 0x0078 is 120 seconds.
  body[38] = 0x78;  // 120 s

  const int result = GenAlarmDelayedFromUpdate(body, "02a4e70abcde", 5, 6);

  // The shared-alarm table cannot be reached: the update is queued, its save reported failed.
  EXPECT_EQ(result, kAlarmSaveFailed);
  // The caller's buffer is changed as well: byte 0 goes from 0x02 to 0x04, and byte 1 keeps 0x01.
  EXPECT_EQ(body[0], 0x04);
  EXPECT_EQ(body[1], 0x01);
  const AlarmRecPtr rec = TakeOnly();
  ASSERT_TRUE(rec);
  for (std::size_t i = 0; i < kAlarmDataSize; ++i) {
    // Bytes 27 to 34 are skipped here because they are restamped with the current UTC time and
    // checked on their own below.
    if (i >= 27 && i <= 34) continue;
    EXPECT_EQ(rec->body[i], body[i]) << "byte " << i;
  }
  ExpectBytes(rec->body + 27, {12, 15, 26, 14, 5, 7, 0, 0xFE});
  EXPECT_EQ(rec->delay, 120);
  // The due time is the clock's second 1797343507 plus the 120-second delay.
  EXPECT_EQ(rec->dueTime, 1797343507 + 120);
  EXPECT_EQ(rec->flags, 0x0311);
  EXPECT_EQ(rec->automationState, 2);
  EXPECT_EQ(rec->messageType, 0x401);
  EXPECT_EQ(rec->socket, -1);
  EXPECT_STREQ(rec->macText, "02a4e70abcde");
  EXPECT_EQ(rec->receiverNumber, 5u);
  EXPECT_EQ(rec->groupNumber, 6u);
  ExpectBytes(rec->localTime, {26, 12, 15, 9, 5, 7});
  EXPECT_EQ(traceLines_.Count("CenSta:  MAC 02a4e70abcde GenAlarmDelayedFromUpdate"), 1);
  EXPECT_EQ(traceLines_.Count("Error Saving Delayed Alarm"), 1);
}

TEST_F(AlarmProducersTest, DelayedAlarmNeverEntersTheQueue) {
  AlarmRecPtr rec = MakeAlarmRec();
  // A record typed and flagged as delayed is refused: the add returns kAlarmSaveFailed, nothing is
  // queued and newAlarm is not signalled.
  rec->messageType = kRecTypeDelayed;
  rec->flags = kFlagsDelayedAlarm;
  EXPECT_EQ(AddToAlarmQueue(std::move(rec)), kAlarmSaveFailed);
  EXPECT_EQ(queue_.Count(), 0u);
  EXPECT_FALSE(newAlarm_.IsSet());
  EXPECT_EQ(traceLines_.Count("Error Saving Delayed Alarm"), 1);
}

TEST_F(AlarmProducersTest, AddSetsRxLineAndClearsSharedId) {
  const struct {
    RxLineConfig config;
    std::uint8_t csidLow;
    std::uint16_t line;
  } rows[] = {
      {{1, true, 0x20}, 0x25, 6},   // range: line plus the distance above the primary CSID
      {{1, true, 0x20}, 0x20, 1},
      {{1, true, 0x20}, 0x10, 1},
      {{1, false, 0x20}, 0x25, 1},
      {{99, true, 0}, 0xFF, 354},   // beyond two digits: the line formats must bound it
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.csidLow));
    EXPECT_EQ(GetRxLineNumber(row.csidLow, row.config), row.line);
    queue_.SetRxLineConfig(row.config);
    AlarmRecPtr rec = MakeAlarmRec();
    rec->body[5] = row.csidLow;
    // The high byte is set to a nonzero value to show that it does not change the line number.
    rec->body[4] = 0x7F;  // only the CSID's low byte counts
    // A shared id is set beforehand so the test can show that the add resets it to None.
    rec->sharedId = DbId(12.0);
    ASSERT_EQ(AddToAlarmQueue(std::move(rec)), kAlarmQueued);
    const AlarmRecPtr queued = TakeOnly();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->rxLine, row.line);
    EXPECT_EQ(queued->sharedId, DbId::None());
  }
}

TEST_F(AlarmProducersTest, RecordIdsAreStableAndIncreasing) {
  // The ids must increase in queue order across the three adds.
  for (int i = 0; i < 3; ++i) AddToAlarmQueue(MakeAlarmRec());
  AlarmQueueLock lock(queue_);
  ASSERT_EQ(lock.Records().size(), 3u);
  EXPECT_LT(lock.Records()[0]->id, lock.Records()[1]->id);
  EXPECT_LT(lock.Records()[1]->id, lock.Records()[2]->id);
}

}  // namespace
