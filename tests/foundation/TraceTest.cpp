#include "foundation/Trace.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

  // Both names taken: the file keeps growing and nothing is overwritten.
  testsupport::WriteFile(TracePath(), full);
  trace_.Write(0, "four");
  EXPECT_EQ(std::filesystem::file_size(TracePath()), full.size() + 30);
  EXPECT_EQ(std::filesystem::file_size(bySecond), full.size());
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
