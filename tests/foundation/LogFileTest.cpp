/*
 * Tests TLogFile, which appends one line per Write/WriteW to a file in a given folder. Each line
 * is a 20-byte "MM/DD/YYYY HH:MM:SS " stamp from the injected clock, the text and CRLF. The clock
 * is a manual one fixed at kStart, and TZ is UTC, so stamps are exact. Each test writes inside an
 * inner scope and reads the file only after the log is destroyed.
 */
#include "foundation/LogFile.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Sinks.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono;
using testsupport::ReadFile;

// 03/05/2026 07:08:09 UTC.
const system_clock::time_point kStart =
    sys_days{year{2026} / 3 / 5} + hours{7} + minutes{8} + seconds{9};
// The stamp is 20 bytes, which counts toward the per-line limits tested below.
const std::string kStamp = "03/05/2026 07:08:09 ";

class LogFileTest : public ::testing::Test {
 protected:
  // Setting TZ and calling tzset in the constructor makes stamps independent of the machine's time
  // zone.
  LogFileTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  std::string LogPath() const { return home_.Home() + "UserAdmin.log"; }

  testsupport::TempHome home_;
  platform::ManualClock clock_{kStart};
};

TEST_F(LogFileTest, TextsOf1006BytesOrMoreAreNotWritten) {
  {
    TLogFile log("UserAdmin.log", 10000, home_.Home().c_str(), clock_);
    // Write returns 0 whether or not the text was written; only the file shows that the 1006-byte
    // text was dropped.
    EXPECT_EQ(log.Write(std::string(1005, 'a').c_str()), 0);
    EXPECT_EQ(log.Write(std::string(1006, 'b').c_str()), 0);
    log.WriteW(std::u16string(1005, u'c').c_str());
    log.WriteW(std::u16string(1006, u'd').c_str());
  }
  // A wide line is at most 1024 bytes before its line end: the 20-byte stamp
  // leaves room for 1004 of the 1005 characters.
  EXPECT_EQ(ReadFile(LogPath()), kStamp + std::string(1005, 'a') + "\r\n" + kStamp +
                                     std::string(1004, 'c') + "\r\n");
}

TEST_F(LogFileTest, WideTextBecomesUtf8CutBetweenCharacters) {
  {
    TLogFile log("UserAdmin.log", 10000, home_.Home().c_str(), clock_);
    // é takes two UTF-8 bytes, and the surrogate pair becomes one four-byte character. CR and LF
    // inside the text become '?'.
    log.WriteW(u"op h\u00e9 \U0001F600\r\n");
    // 1005 three-byte characters: the line stops at 1024 bytes, here after
    // 334 whole characters (20 + 1002 bytes).
    log.WriteW(std::u16string(1005, u'\u20ac').c_str());
    // An unpaired surrogate is written as U+FFFD (EF BF BD).
    log.WriteW(u"lone \xD800 surrogate");
  }
  std::string euros;
  // 334 euro signs are 1002 bytes, and with the stamp that makes 1022; a 335th would pass 1024.
  for (int i = 0; i < 334; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(ReadFile(LogPath()), kStamp + "op h\xC3\xA9 \xF0\x9F\x98\x80??\r\n" + kStamp + euros +
                                     "\r\n" + kStamp + "lone \xEF\xBF\xBD surrogate\r\n");
}

TEST_F(LogFileTest, ControlCharactersCannotForgeLines) {
  {
    TLogFile log("UserAdmin.log", 10000, home_.Home().c_str(), clock_);
    log.Write("user x\r\n03/05/2026 07:08:09 forged");
  }
  EXPECT_EQ(ReadFile(LogPath()), kStamp + "user x??03/05/2026 07:08:09 forged\r\n");
}

// A file is trimmed only when it is over the size at which trimming starts; a file exactly at the
// limit is kept whole. For example, with a 10000 limit, 10001 bytes drop to their newest 5000.
// With a 500 limit, a 1000-byte file is still kept whole and a 1001-byte one drops to its newest
// 500.
TEST_F(LogFileTest, LargeFileKeepsItsNewestHalfBeforeTheLine) {
  struct Case {
    unsigned maximumSize;
    std::size_t existing, kept;
  } cases[] = {
      {10000, 10001, 5000}, {10000, 10000, 10000}, {500, 1001, 500}, {500, 1000, 1000},
  };
  for (const Case& c : cases) {
    std::string existing;
    for (std::size_t i = 0; i < c.existing; ++i) existing += static_cast<char>('a' + i % 26);
    testsupport::WriteFile(LogPath(), existing);
    {
      TLogFile log("UserAdmin.log", c.maximumSize, home_.Home().c_str(), clock_);
      log.Write("next");
    }
    EXPECT_EQ(ReadFile(LogPath()), existing.substr(existing.size() - c.kept) + kStamp + "next\r\n")
        << c.maximumSize << " " << c.existing;
  }
  // Trimming rewrites the file in place of the old one, and only the log file may remain in the
  // folder.
  for (const auto& entry : std::filesystem::directory_iterator(home_.Home())) {
    EXPECT_EQ(entry.path().filename(), "UserAdmin.log");  // no temporary copy left
  }
}

TEST_F(LogFileTest, ClosingQueuesNothing) {
  {
    TLogFile log("UserAdmin.log", 10000, home_.Home().c_str(), clock_);
    // While closing is set, both Write and WriteW are dropped; clearing it lets writes through
    // again.
    log.SetClosing(true);
    log.Write("dropped");
    log.WriteW(u"dropped too");
    log.SetClosing(false);
    log.Write("kept");
  }
  EXPECT_EQ(ReadFile(LogPath()), kStamp + "kept\r\n");
}

TEST_F(LogFileTest, LineTakesTheTimeOfTheCall) {
  {
    TLogFile log("UserAdmin.log", 10000, home_.Home().c_str(), clock_);
    log.Write("first");
    // Each line takes its stamp at the time of its own call: 30 hours after 07:08:09 on the 5th is
    // 13:08:09 on the 6th.
    clock_.Advance(hours{30});
    log.Write("second");
  }
  EXPECT_EQ(ReadFile(LogPath()), kStamp + "first\r\n03/06/2026 13:08:09 second\r\n");
}

TEST_F(LogFileTest, UnopenableFileGoesToTheMessageSink) {
  platform::CaptureSink messages;
  platform::SetMessageSink(&messages);
  {
    // The folder does not exist, so opening fails. One "Error" message carries the system error
    // code in hex, and no file is made.
    TLogFile log("UserAdmin.log", 10000, (home_.Home() + "missing/").c_str(), clock_);
    log.Write("lost");
  }
  platform::SetMessageSink(nullptr);
  const auto shown = messages.Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Error");
  EXPECT_EQ(shown[0].text, "CreateFile error: 0x2");
}

TEST_F(LogFileTest, OverlongNameLeavesTheLogWithoutAFile) {
  // With a 128-character name, no file is created at all and the folder stays empty.
  const std::string longName(128, 'n');
  {
    TLogFile log(longName.c_str(), 10000, home_.Home().c_str(), clock_);
    log.Write("nowhere");
  }
  EXPECT_TRUE(std::filesystem::is_empty(home_.Home()));
}

}  // namespace
