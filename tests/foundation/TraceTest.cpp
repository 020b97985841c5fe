#include "foundation/Trace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/TraceRotation.h"
#include "tests/support/TempHome.h"

namespace {

using namespace std::chrono;
using testsupport::ReadFile;

// 03/05/2026 07:08:09.012 UTC.
const system_clock::time_point kStart =
    sys_days{year{2026} / 3 / 5} + hours{7} + minutes{8} + seconds{9} + milliseconds{12};

class CaptureTraceSink final : public TraceSink {
 public:
  void TraceText(const std::string& windowLine) override { lines.push_back(windowLine); }
  std::vector<std::string> lines;
};

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    trace_.SetFileTrace(true);
    trace_.SetEnabled(true);
    trace_.SetWindow(true, &sink_);
  }
  std::string TracePath() const { return home_.Home() + "PCZarnTRC.log"; }

  testsupport::TempHome home_;
  platform::ManualClock clock_{kStart};
  clsTrace trace_{clock_};
  CaptureTraceSink sink_;
};

TEST_F(TraceTest, LinesAreCutForFileAndWindow) {
  const std::string a200(200, 'a');
  const std::string e = "\xC3\xA9";  // two-byte character
  struct Case {
    unsigned long errorNumber;
    std::string text, fileText, windowText;
  } cases[] = {
      {0, a200, a200.substr(0, 100), a200.substr(0, 103)},
      {10054, std::string(120, 'b'), "ErrNo:10054 " + std::string(88, 'b'),
       "ErrNo:10054 " + std::string(91, 'b')},
      {0, std::string(99, 'c') + e + "tail", std::string(99, 'c'), std::string(99, 'c') + e + "ta"},
      {7, "forged\r\nline\x7f", "ErrNo:7 forged??line?", "ErrNo:7 forged??line?"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(TracePath());
    sink_.lines.clear();
    trace_.Write(c.errorNumber, c.text.c_str());
    EXPECT_EQ(ReadFile(TracePath()), "03-05-2026 07:08:09.012 " + c.fileText + "\r\n") << c.text;
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0], "03/05/2026 07:08:09.012 " + c.windowText) << c.text;
  }
}

TEST_F(TraceTest, DisabledTraceWritesNothing) {
  trace_.SetEnabled(false);
  trace_.Write(0, "hidden");
  EXPECT_FALSE(std::filesystem::exists(TracePath()));
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(TraceTest, FileTraceOffStillFeedsTheSink) {
  trace_.SetFileTrace(false);
  trace_.Write(0, "window only");
  EXPECT_FALSE(std::filesystem::exists(TracePath()));
  EXPECT_EQ(sink_.lines, std::vector<std::string>{"03/05/2026 07:08:09.012 window only"});
}

TEST_F(TraceTest, UnopenableFileSendsTheErrorToTheSink) {
  ::setenv("ZARNPC_HOME", (home_.Home() + "missing/").c_str(), 1);
  trace_.Write(0, "lost");
  EXPECT_EQ(sink_.lines, std::vector<std::string>{"03/05/2026 07:08:09.012 fopen failed, errno = 2"});
}

TEST_F(TraceTest, SetWindowDecidesTheMasterSwitch) {
  struct Case {
    bool fileTrace, on;
    TraceSink* sink;
    bool enabled;
  } cases[] = {
      {false, true, &sink_, true},  {false, true, nullptr, false}, {true, true, nullptr, true},
      {false, false, &sink_, false}, {true, false, &sink_, true},
  };
  for (const Case& c : cases) {
    trace_.SetFileTrace(c.fileTrace);
    trace_.SetEnabled(!c.enabled);
    EXPECT_EQ(trace_.SetWindow(c.on, c.sink), c.enabled);
    EXPECT_EQ(trace_.IsEnabled(), c.enabled);
  }
  // The last case removed the sink: nothing reaches it any more.
  sink_.lines.clear();
  trace_.Write(0, "after removal");
  EXPECT_TRUE(sink_.lines.empty());
}

TEST_F(TraceTest, RotatesAtTwoMillionBytesAndAddsSecondsWithinOneMinute) {
  const std::string full(2000000, 'x');
  const std::string byMinute = home_.Home() + "PCZarnTRC-03-05-2026-07-08.log";
  const std::string bySecond = home_.Home() + "PCZarnTRC-03-05-2026-07-08-14.log";

  testsupport::WriteFile(TracePath(), full.substr(1));  // one byte short: no rotation
  trace_.Write(0, "one");
  EXPECT_FALSE(std::filesystem::exists(byMinute));

  testsupport::WriteFile(TracePath(), full);
  trace_.Write(0, "two");
  EXPECT_EQ(std::filesystem::file_size(byMinute), full.size());
  EXPECT_EQ(ReadFile(TracePath()), "03-05-2026 07:08:09.012 two\r\n");

  testsupport::WriteFile(TracePath(), full);
  clock_.Advance(seconds{5});
  trace_.Write(0, "three");
  EXPECT_EQ(std::filesystem::file_size(byMinute), full.size());
  EXPECT_EQ(std::filesystem::file_size(bySecond), full.size());
  EXPECT_EQ(ReadFile(TracePath()), "03-05-2026 07:08:14.012 three\r\n");

  // Both names taken within one second: a third piece, counted, and the
  // piece of that second stays.
  const std::string again(2000000, 'y');
  testsupport::WriteFile(TracePath(), again);
  trace_.Write(0, "four");
  ASSERT_EQ(std::filesystem::file_size(TracePath()), 30u);
  EXPECT_EQ(ReadFile(TracePath()), "03-05-2026 07:08:14.012 four\r\n");
  EXPECT_EQ(std::filesystem::file_size(byMinute), full.size());
  EXPECT_EQ(std::filesystem::file_size(bySecond), full.size());
  EXPECT_TRUE(ReadFile(home_.Home() + "PCZarnTRC-03-05-2026-07-08-14-1.log") == again);
}

// A new piece takes the first free name that sorts after every piece made
// earlier in its minute (the clock stands at 07:08:14), so that it counts as
// the newest even when the removal of old pieces has freed an earlier name.
TEST_F(TraceTest, RotationNamesAPieceAfterThePiecesOfItsMinute) {
  clock_.Advance(seconds{5});
  const struct {
    std::vector<std::string> before;
    std::string taken;
  } cases[] = {
      {{}, "03-05-2026-07-08"},
      {{"03-05-2026-07-07-59", "03-05-2026-07-09"}, "03-05-2026-07-08"},
      {{"03-05-2026-07-08"}, "03-05-2026-07-08-14"},
      {{"03-05-2026-07-08-05"}, "03-05-2026-07-08-14"},
      {{"03-05-2026-07-08", "03-05-2026-07-08-14"}, "03-05-2026-07-08-14-1"},
      {{"03-05-2026-07-08-14-1"}, "03-05-2026-07-08-14-2"},
      {{"03-05-2026-07-08-14-9", "03-05-2026-07-08-14-10"}, "03-05-2026-07-08-14-11"},
  };
  const auto piece = [this](const std::string& stamp) {
    return home_.Home() + "PCZarnTRC-" + stamp + ".log";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.taken);
    std::filesystem::remove_all(home_.Home());
    std::filesystem::create_directories(home_.Home());
    for (const std::string& stamp : c.before) testsupport::WriteFile(piece(stamp), "old piece");
    testsupport::WriteFile(TracePath(), std::string(2000000, 'x'));
    trace_.Write(0, "rotated");
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(piece(c.taken), error), 2000000u);
    for (const std::string& stamp : c.before) EXPECT_EQ(ReadFile(piece(stamp)), "old piece");
  }
}

// Rotations faster than one a second lose no piece: the newest
// kTraceKeptPieces stay, whatever names the removal of the older ones has
// freed, counted pieces ordered by their count.
TEST_F(TraceTest, ManyRotationsInOneSecondKeepTheNewestPieces) {
  const int rotations = static_cast<int>(kTraceKeptPieces) + 3;
  for (int i = 0; i < rotations; ++i) {
    testsupport::WriteFile(TracePath(), std::string(2000000, static_cast<char>('a' + i)));
    trace_.Write(0, "rotated");
  }
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(home_.Home())) {
    const std::string name = entry.path().filename().string();
    if (name != "PCZarnTRC.log" && name.starts_with("PCZarnTRC-")) kept.push_back(name);
  }
  std::sort(kept.begin(), kept.end());
  // Piece i is named to the minute (0), to the second (1), then counted
  // i - 1; the newest ten are the pieces 3 to 12.
  const auto counted = [](int i) {
    return "PCZarnTRC-03-05-2026-07-08-09-" + std::to_string(i - 1) + ".log";
  };
  std::vector<std::string> newest;
  for (int i = rotations - static_cast<int>(kTraceKeptPieces); i < rotations; ++i) {
    newest.push_back(counted(i));
  }
  std::sort(newest.begin(), newest.end());
  EXPECT_EQ(kept, newest);
  for (int i = rotations - static_cast<int>(kTraceKeptPieces); i < rotations; ++i) {
    EXPECT_TRUE(ReadFile(home_.Home() + counted(i)) ==
                std::string(2000000, static_cast<char>('a' + i)))
        << counted(i);
  }
}

// Each rotation keeps only the newest kTraceKeptPieces pieces, judged by the
// time in their names (month first, so not in name order; a piece named to
// the minute is older than one of the same minute named to the second).
// Files that are not pieces of this trace are never removed.
TEST_F(TraceTest, RotationRemovesTheOldestPiecesBeyondTheKeptNumber) {
  const std::vector<std::string> old = {
      "11-30-2025-08-00",    "11-30-2025-08-00-05", "12-31-2025-23-59", "01-01-2026-00-00",
      "01-01-2026-00-00-01", "02-28-2026-12-00",    "03-01-2026-00-00", "03-04-2026-23-59",
      "03-05-2026-06-00",    "03-05-2026-07-07"};
  ASSERT_EQ(old.size(), kTraceKeptPieces);
  const auto piece = [this](const std::string& stamp) {
    return home_.Home() + "PCZarnTRC-" + stamp + ".log";
  };
  for (const std::string& stamp : old) testsupport::WriteFile(piece(stamp), "old piece");
  const std::vector<std::string> others = {"PCZarnTRC-notes.log", "PCZarnTRC-1-2-2025-3-4.log",
                                           "PCZarnTRC-01-01-2020-00-00.txt", "ZarnPC.ini"};
  for (const std::string& name : others) testsupport::WriteFile(home_.Home() + name, "kept");

  const std::string full(2000000, 'x');
  testsupport::WriteFile(TracePath(), full);
  trace_.Write(0, "first rotation");
  EXPECT_FALSE(std::filesystem::exists(piece(old[0])));
  EXPECT_TRUE(std::filesystem::exists(piece(old[1])));
  EXPECT_TRUE(std::filesystem::exists(piece("03-05-2026-07-08")));

  testsupport::WriteFile(TracePath(), full);
  clock_.Advance(seconds{5});
  trace_.Write(0, "second rotation");
  EXPECT_FALSE(std::filesystem::exists(piece(old[1])));
  EXPECT_TRUE(std::filesystem::exists(piece("03-05-2026-07-08-14")));
  for (std::size_t i = 2; i < old.size(); ++i) {
    EXPECT_TRUE(std::filesystem::exists(piece(old[i]))) << old[i];
  }
  for (const std::string& name : others) {
    EXPECT_TRUE(std::filesystem::exists(home_.Home() + name)) << name;
  }
}

// The trace holds MACs, accounts and addresses: like every other file of the
// program folder it is open to owner and group only, whatever the umask, and
// a file made open to others before is closed to them at the next line.
TEST_F(TraceTest, TraceFileIsClosedToOthers) {
  const struct {
    const char* name;
    bool exists;
    std::filesystem::perms before, after;
  } cases[] = {
      {"new file", false, std::filesystem::perms::none, std::filesystem::perms(0640)},
      {"file open to others", true, std::filesystem::perms(0644), std::filesystem::perms(0640)},
      {"owner-only file", true, std::filesystem::perms(0600), std::filesystem::perms(0600)},
  };
  const mode_t umask = ::umask(0);
  for (const auto& c : cases) {
    std::filesystem::remove(TracePath());
    if (c.exists) {
      testsupport::WriteFile(TracePath(), "earlier\r\n");
      std::filesystem::permissions(TracePath(), c.before);
    }
    trace_.Write(0, "secret line");
    EXPECT_EQ(std::filesystem::status(TracePath()).permissions(), c.after) << c.name;
  }
  ::umask(umask);
}

TEST(TraceRegistrationTest, FirstObjectIsTheProcessTrace) {
  ASSERT_EQ(gpTrace, nullptr);
  TracePrintf(0, "no trace: %d", 1);  // dropped without a trace object
  {
    clsTrace first;
    {
      clsTrace second;
      EXPECT_EQ(gpTrace, &first);
    }
    EXPECT_EQ(gpTrace, &first);
  }
  EXPECT_EQ(gpTrace, nullptr);
}

TEST_F(TraceTest, TracePrintfFormatsThroughTheProcessTrace) {
  ASSERT_EQ(gpTrace, &trace_);
  TracePrintf(10054, "CenSta: %s %d", "socket", 5);
  trace_.SetEnabled(false);
  TracePrintf(0, "dropped");
  EXPECT_EQ(sink_.lines, std::vector<std::string>{"03/05/2026 07:08:09.012 ErrNo:10054 CenSta: socket 5"});
}

}  // namespace
