#pragma once
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"

namespace alarmtest {

using testsupport::TraceLines;

// A time point at the given local date and time.
inline std::chrono::system_clock::time_point LocalPoint(int year, int month, int day, int hour,
                                                        int minute, int second, int ms = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
}

// The lines of the only file in `folder` whose name starts with `prefix`
// (none when there is no such file).
inline std::vector<std::string> LogLines(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    const std::string text = testsupport::ReadFile(entry.path().string());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A queue registered as the engine's, over a temporary program folder, a
// set clock and a captured trace; engine settings restored afterwards.
class QueueFixture {
 public:
  QueueFixture() : clock_(LocalPoint(2026, 12, 15, 9, 5, 7, 123)), queue_(clock_) {
    trace_.SetWindow(true, &traceLines_);
    queue_.SetNewAlarmEvent(&newAlarm_);
    globals_.Claim(gpAlarmQueue, &queue_);
  }
  ~QueueFixture() { trace_.SetWindow(false, nullptr); }

  // Appends `count` records with `flags` straight into the list, display
  // texts "alarm N" numbered from `first`.
  void Fill(std::size_t count, std::uint16_t flags = kFlagsCommunicatorAlarm, std::size_t first = 0) {
    AlarmQueueLock lock(queue_);
    for (std::size_t i = 0; i < count; ++i) {
      AlarmRecPtr rec = MakeAlarmRec();
      rec->flags = flags;
      std::snprintf(rec->displayText, sizeof rec->displayText, "alarm %zu", first + i);
      lock.Records().push_back(std::move(rec));
    }
  }

  // Removes every file from the program folder.
  void ClearLogs() {
    for (const auto& entry : std::filesystem::directory_iterator(home_.Home()))
      std::filesystem::remove_all(entry.path());
  }

 protected:
  testsupport::TempHome home_;
  platform::ManualClock clock_;
  clsTrace trace_;
  TraceLines traceLines_;
  platform::Event newAlarm_{true};
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
};

}  // namespace alarmtest
