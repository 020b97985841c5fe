// Trace and log writers under several threads; also run under ASan and TSan.
#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/LogFile.h"
#include "foundation/Trace.h"
#include "tests/support/TempHome.h"

namespace {

using testsupport::ReadFile;

std::vector<std::string> Lines(const std::string& content) {
  std::vector<std::string> lines;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Fails the test when called after it was removed from the trace.
class CheckedSink final : public TraceSink {
 public:
  void TraceText(const std::string&) override {
    EXPECT_FALSE(removed.load()) << "sink called after its removal";
    calls.fetch_add(1);
  }
  std::atomic<bool> removed{false};
  std::atomic<int> calls{0};
};

TEST(TraceThreadsTest, RemovedSinkIsNeverCalledAgain) {
  testsupport::TempHome home;
  clsTrace trace;
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&] {
      while (!stop.load()) trace.Write(0, "Test: tracing while the window comes and goes");
    });
  }
  for (int round = 0; round < 100; ++round) {
    auto sink = std::make_unique<CheckedSink>();
    trace.SetWindow(true, sink.get());
    while (sink->calls.load() == 0) std::this_thread::yield();
    trace.SetWindow(false, nullptr);
    sink->removed.store(true);
    sink.reset();  // a late call would now be a use after free
  }
  stop.store(true);
  for (std::thread& t : writers) t.join();
}

TEST(TraceThreadsTest, ThreadsShareOneRotationAndKeepEveryLine) {
  testsupport::TempHome home;
  const std::string path = home.Home() + "PCZarnTRC.log";
  testsupport::WriteFile(path, std::string(1999990, 'x'));
  clsTrace trace;
  trace.SetFileTrace(true);
  trace.SetEnabled(true);
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&trace, t] {
      for (int i = 0; i < kLines; ++i) {
        TracePrintf(0, "T%d line %d", t, i);
        trace.Write(0, ("T" + std::to_string(t) + " line " + std::to_string(i)).c_str());
      }
    });
  }
  for (std::thread& t : writers) t.join();

  std::vector<std::string> rotated;
  for (const auto& entry : std::filesystem::directory_iterator(home.Home())) {
    if (entry.path() != path) rotated.push_back(entry.path());
  }
  ASSERT_EQ(rotated.size(), 1u);  // exactly one rotation
  const std::string content = ReadFile(rotated[0]).substr(1999990) + ReadFile(path);
  const std::regex whole(R"(\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\.\d{3} T\d line \d+\r)");
  const std::vector<std::string> lines = Lines(content);
  // gpTrace is this trace, so TracePrintf and Write each add one line.
  EXPECT_EQ(lines.size(), 2u * kThreads * kLines);
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(LogFileThreadsTest, DestructorWritesEveryQueuedLine) {
  testsupport::TempHome home;
  constexpr int kLines = 500;
  {
    TLogFile log("UserAdmin.log", 1000000, home.Home().c_str());
    for (int i = 0; i < kLines; ++i) log.Write(("line " + std::to_string(i)).c_str());
  }
  const std::vector<std::string> lines = Lines(ReadFile(home.Home() + "UserAdmin.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(lines[i].substr(20), "line " + std::to_string(i) + "\r");
  }
}

// Two logs of one file (as two operators' audit logs are), written from
// several threads, with and without trimming: every line stays whole; with
// a cap nothing but the cut at the start of the file is partial.
TEST(LogFileThreadsTest, TwoLogsOfOneFileKeepEveryLineWhole) {
  struct Case {
    unsigned maximumSize;
    bool trims;
  } cases[] = {{10000000, false}, {4000, true}};
  for (const Case& c : cases) {
    testsupport::TempHome home;
    constexpr int kThreads = 4, kLines = 150;
    {
      TLogFile first("UserAdmin.log", c.maximumSize, home.Home().c_str());
      TLogFile second("UserAdmin.log", c.maximumSize, home.Home().c_str());
      std::vector<std::thread> writers;
      for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
          TLogFile& log = t % 2 == 0 ? first : second;
          const std::string text = "writer " + std::to_string(t) + " " + std::string(40, 'a' + t);
          for (int i = 0; i < kLines; ++i) log.Write((text + " " + std::to_string(i)).c_str());
        });
      }
      for (std::thread& t : writers) t.join();
    }
    const std::string content = ReadFile(home.Home() + "UserAdmin.log");
    std::vector<std::string> lines = Lines(content);
    if (c.trims) {
      ASSERT_FALSE(lines.empty());
      lines.erase(lines.begin());  // the byte cut of the last trim
      EXPECT_LE(content.size(), c.maximumSize + 80);
    } else {
      EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    }
    const std::regex whole(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d writer (\d) ([a-d])\2{39} \d+\r)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
    for (const auto& entry : std::filesystem::directory_iterator(home.Home())) {
      EXPECT_EQ(entry.path().filename(), "UserAdmin.log");
    }
  }
}

}  // namespace
