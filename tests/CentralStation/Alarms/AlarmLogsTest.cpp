/*
 * Checks the alarm logs: the In and Out CSV files and the Except and Retry text files written for
 * a record, their names taken from the fixture clock, how display text is quoted or cut so that it
 * stays one CSV field, and how the LogAlarms setting picks which file gets a line. Each test
 * writes into the QueueFixture's home directory and reads the files back, and ClearLogs between
 * table rows keeps one row from seeing another's lines. CsvFields reads a line back the way a CSV
 * consumer would, so the checks are on the parsed fields rather than on raw bytes.
 */
#include "CentralStation/Alarms/AlarmLogs.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/TextBounds.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"

namespace {

using alarmtest::LocalPoint;
using alarmtest::LogLines;

// Splits one CSV line into its fields as a standard CSV reader does: a field
// that starts with a double quote runs to the closing quote, "" inside it
// being one quote.
std::vector<std::string> CsvFields(const std::string& line) {
  // Starting with one empty field means an empty line parses as one field, and a trailing comma
  // gives a final empty field: "a," becomes {"a", ""}.
  std::vector<std::string> fields(1);
  bool quoted = false, atStart = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes, a doubled quote stands for one literal quote, and i skips the second one,
      // so "say ""hi""" reads as say "hi".
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == ',') {
      fields.emplace_back();
      atStart = true;
      continue;
    } else if (c == '"' && atStart) {
      // A quote opens a quoted field only at the start of a field; a quote in the middle of a
      // field falls through to the plain-character branch.
      quoted = true;
    } else {
      fields.back() += c;
    }
    // Only a comma skips this step through its continue, so atStart stays true only right after a
    // separator.
    atStart = false;
  }
  return fields;
}

class AlarmLogsTest : public ::testing::Test, public alarmtest::QueueFixture {
 protected:
  // CSV logging is on by default so the In and Out files are written; tests that need it off clear
  // it themselves.
  AlarmLogsTest() { LogAlarms = true; }
  AlarmRecPtr Record(const std::string& display, std::uint16_t ackWord = 0x1234) {
    AlarmRecPtr rec = MakeAlarmRec();
    CopyBounded(rec->displayText, sizeof rec->displayText, display);
    // The word stored at body position 23 is the last column of the logs, printed in decimal, so
    // the default 0x1234 appears as 4660.
    SetBodyWord(*rec, 23, ackWord);
    return rec;
  }
};

TEST_F(AlarmLogsTest, LinesAndFileNamesAtHoursNineAndTen) {
  const AlarmRecPtr rec = Record("E130 Burglary Zone 3");
  const struct {
    int hour;
    std::string in, out, except, retry;
  } rows[] = {
      {9, "AlarmsIn12152026-09.csv", "AlarmsOut12152026-09.csv", "AlarmExcept12-15-2026.log",
       "AlarmRetry12-15-2026.log"},
      {10, "AlarmsIn12152026-10.csv", "AlarmsOut12152026-10.csv", "AlarmExcept12-15-2026.log",
       "AlarmRetry12-15-2026.log"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.hour);
    ClearLogs();
    // The 123 microseconds come out as the six digits ":000123". In and Out file names carry the
    // date and the hour as MMDDYYYY-HH, while Except and Retry names carry only the date as
    // MM-DD-YYYY.
    clock_.Set(LocalPoint(2026, 12, 15, row.hour, 5, 7, 123));
    ASSERT_TRUE(LogAlarmsIn(*rec, kAlarmInReceived, clock_));
    ASSERT_TRUE(LogAlarmsIn(*rec, kAlarmInGenerated, clock_));
    ASSERT_TRUE(LogAlarmsOut(*rec, kAlarmOutSent, clock_));
    ASSERT_TRUE(LogAlarmsOut(*rec, kAlarmOutRetried, clock_));
    ASSERT_TRUE(LogAlarmsOut(*rec, kAlarmOutDeleted, clock_));
    ASSERT_TRUE(LogAlarmsOut(*rec, kAlarmOutSendFailed, clock_));
    ASSERT_TRUE(LogAlarmExcept(*rec, clock_));
    ASSERT_TRUE(LogAlarmRetry(*rec, clock_));
    // Hours below ten get a leading zero, so hour 9 gives "12-15-2026 09:05:07".
    const std::string stamp = "12-15-2026 " + std::string(row.hour < 10 ? "0" : "") +
                              std::to_string(row.hour) + ":05:07";
    // AlarmsIn lines have two spaces before the ack value and AlarmsOut lines have one; the
    // expected strings keep that difference.
    EXPECT_EQ(testsupport::ReadFile(home_.Home() + row.in),
              stamp + ":000123, Rcvd, E130 Burglary Zone 3,  4660\n" +
              stamp + ":000123, Gnrd, E130 Burglary Zone 3,  4660\n");
    EXPECT_EQ(testsupport::ReadFile(home_.Home() + row.out),
              stamp + ":000123, Sent, E130 Burglary Zone 3, 4660\n" +
              stamp + ":000123, Retried, E130 Burglary Zone 3, 4660\n" +
              stamp + ":000123, Deleted, E130 Burglary Zone 3, 4660\n" +
              stamp + ":000123, Send Failed, E130 Burglary Zone 3, 4660\n");
    EXPECT_EQ(testsupport::ReadFile(home_.Home() + row.except),
              "E130 Burglary Zone 3 deleted at " + stamp + "\n");
    EXPECT_EQ(testsupport::ReadFile(home_.Home() + row.retry), stamp + " Retried E130 Burglary Zone 3\n");
  }
}

TEST_F(AlarmLogsTest, HostileTextCannotAddOrBreakColumns) {
  const std::string hostile[] = {
      "Zone 1, Sent, forged,  1",
      "say \"hi\", then",
      "line\r\n01-01-2000 00:00:00:000000, Rcvd, forged,  1",
      "\"",
      "trailing,",
  };
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    ClearLogs();
    const AlarmRecPtr rec = Record(text, 7);
    ASSERT_TRUE(LogAlarmsIn(*rec, kAlarmInReceived, clock_));
    ASSERT_TRUE(LogAlarmsOut(*rec, kAlarmOutSent, clock_));
    ASSERT_TRUE(LogAlarmExcept(*rec, clock_));
    // The text the logs should show is the input after ReplaceControls, so the CR LF in the third
    // row cannot end the line early; the one-line count below checks this.
    const std::string expected = ReplaceControls(text);
    for (const char* prefix : {"AlarmsIn", "AlarmsOut"}) {
      const auto lines = LogLines(home_.Home(), prefix);
      ASSERT_EQ(lines.size(), 1u) << prefix;
      const auto fields = CsvFields(lines[0]);
      // A line has exactly four fields (stamp, kind, text and ack), so any comma left unquoted in
      // the text would show up here as a fifth field.
      ASSERT_EQ(fields.size(), 4u) << lines[0];
      EXPECT_EQ(fields[2], expected) << lines[0];
      // The ack column is compared after its leading spaces are stripped, because In and Out pad
      // it differently.
      EXPECT_EQ(fields[3].substr(fields[3].find_first_not_of(' ')), "7");
    }
    const auto except = LogLines(home_.Home(), "AlarmExcept");
    ASSERT_EQ(except.size(), 1u);
    // rfind with start position 0 returns 0 only when the line begins with the given text, so this
    // is a starts-with test.
    EXPECT_EQ(except[0].rfind(expected + " deleted at ", 0), 0u);
  }
}

TEST_F(AlarmLogsTest, TextFieldIsCutAt100BytesOnACharacterBoundary) {
  // The two-byte character occupies bytes 100 and 101, so a 100-byte cut would split it; the whole
  // character and everything after it are dropped, leaving the 99 a's.
  const std::string text = std::string(99, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(CsvTextField(text), std::string(99, 'a'));
  // 98 a's plus ",b" is exactly 100 bytes, so nothing is cut, and the comma makes the field
  // quoted; the added quotes do not count against the 100.
  EXPECT_EQ(CsvTextField(std::string(98, 'a') + ",b"), "\"" + std::string(98, 'a') + ",b\"");
}

TEST_F(AlarmLogsTest, CsvFilesOnlyWithLogAlarms) {
  LogAlarms = false;
  const AlarmRecPtr rec = Record("x");
  EXPECT_FALSE(LogAlarmsIn(*rec, kAlarmInReceived, clock_));
  EXPECT_FALSE(LogAlarmsOut(*rec, kAlarmOutSent, clock_));
  // A dropped record is still written with LogAlarms off, but to AlarmExcept, while the In and Out
  // calls above return false.
  EXPECT_TRUE(LogAlarmDropped(*rec, clock_));
  EXPECT_TRUE(LogLines(home_.Home(), "AlarmsOut").empty());
  EXPECT_EQ(LogLines(home_.Home(), "AlarmExcept").size(), 1u);
  LogAlarms = true;
  EXPECT_TRUE(LogAlarmDropped(*rec, clock_));
  // With LogAlarms on, the same drop goes to AlarmsOut instead, so the Except file still holds
  // only the earlier line.
  EXPECT_EQ(LogLines(home_.Home(), "AlarmsOut").size(), 1u);
  EXPECT_EQ(LogLines(home_.Home(), "AlarmExcept").size(), 1u);
}

// The line logged is the display text the queue formatted for the record.
TEST_F(AlarmLogsTest, AddLogsEachReceivedAlarm) {
  AlarmRecPtr first = Record("");
  // The record starts with empty display text; the queue builds it from the body, using the word
  // at 16 and the five event bytes copied at 18.
  SetBodyWord(*first, 16, 0x1234);
  const std::uint8_t e130[5] = {0x11, 0x30, 0x10, 0x05, 0xB0};
  std::memcpy(first->body + 18, e130, sizeof e130);
  ASSERT_EQ(AddToAlarmQueue(std::move(first)), kAlarmQueued);
  // The second add happens with LogAlarms off, so only the first record may appear in AlarmsIn.
  LogAlarms = false;
  ASSERT_EQ(AddToAlarmQueue(Record("")), kAlarmQueued);
  const auto lines = LogLines(home_.Home(), "AlarmsIn");
  ASSERT_EQ(lines.size(), 1u);
  // The trailing 4660 is Record's default ack word 0x1234 in decimal.
  EXPECT_NE(lines[0].find(", Rcvd, A Pri 00:00:00 00/00/2000 01 1234 18 E130 01 C005,  4660"),
            std::string::npos)
      << lines[0];
}

}  // namespace
