/*
 * Tests JournalSink by giving it a RecordingWriter, which keeps each priority and line instead of
 * writing to the system log. The tests then check the priorities, the cut to 1024 characters,
 * percent signs, control characters and how a message box is written.
 */
#include "service/JournalSink.h"

#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

class RecordingWriter final : public LogWriter {
 public:
  // Lines are kept in call order, so each test indexes them in the order it posted.
  void Write(int priority, const std::string& line) override { lines.emplace_back(priority, line); }
  std::vector<std::pair<int, std::string>> lines;
};

class JournalSinkTest : public ::testing::Test {
 protected:
  RecordingWriter writer_;
  JournalSink sink_{writer_, false};
};

TEST_F(JournalSinkTest, ServiceTextsAreInformationAndFatalOnesErrors) {
  sink_.Post("CenSta: automation up", false);
  sink_.Post("SVCZarn Service Application Fatal Error -  Firewall error.", true);
  ASSERT_EQ(writer_.lines.size(), 2u);
  EXPECT_EQ(writer_.lines[0], std::make_pair(LOG_INFO, std::string("CenSta: automation up")));
  EXPECT_EQ(writer_.lines[1].first, LOG_ERR);
}

TEST_F(JournalSinkTest, ServiceTextIsCutTo1024AndKeepsPercentSigns) {
  sink_.Post(std::string(2000, 'a'), false);
  // Percent sequences must come out literally, not be used as a format.
  sink_.Post("100% %s %n %d", false);
  ASSERT_EQ(writer_.lines.size(), 2u);
  EXPECT_EQ(writer_.lines[0].second, std::string(1024, 'a'));
  EXPECT_EQ(writer_.lines[1].second, "100% %s %n %d");
}

TEST_F(JournalSinkTest, ControlCharactersCannotForgeLines) {
  sink_.Post("PCS: bad\nSVCZarnPC stopped!", false);
  // Show joins caption and text with ": ", and each CR or LF, even the caption's trailing one,
  // becomes '?'.
  sink_.Show("Caption\r", "line one\nline two", 0, 0);
  ASSERT_EQ(writer_.lines.size(), 2u);
  EXPECT_EQ(writer_.lines[0].second, "PCS: bad?SVCZarnPC stopped!");
  EXPECT_EQ(writer_.lines[1].second, "Caption?: line one?line two");
}

TEST_F(JournalSinkTest, MessageBoxBecomesAnInformationLineAndAnswersOk) {
  // Show writes the box at information priority whatever its other arguments, and returns 1 as the
  // OK answer.
  EXPECT_EQ(sink_.Show("Database", "Connection lost", 0x10, 5), 1);
  ASSERT_EQ(writer_.lines.size(), 1u);
  EXPECT_EQ(writer_.lines[0], std::make_pair(LOG_INFO, std::string("Database: Connection lost")));
}

}  // namespace
