/*
 * Times one history save at a time. Begin records the alarm count and start time, Check on another
 * thread writes one warning once the wait passes the limit, and End writes a closing line only
 * when Check had named the save. Each line is built under lock_ and written after the lock is
 * released.
 */
#include "CentralStation/Dispatcher/SaveWatch.h"

#include <string>

#include "data/QueryMaker.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"
#include "platform/Sinks.h"

namespace {

// The text goes to the trace and, whole, to the service's journal.
void Name(const std::string& line) {
  TracePrintf(0, "%s", line.c_str());
  platform::PostServiceText(line);
}

// Truncates toward zero, so 1.9 s reads as 1.
long long Seconds(std::chrono::system_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

SaveWatch::SaveWatch(const platform::Clock& clock, std::chrono::milliseconds limit)
    : clock_(clock), limit_(limit) {}

void SaveWatch::Begin(std::size_t alarms) {
  std::lock_guard lock(lock_);
  running_ = true;
  // Clearing named_ lets each new save be named once, even when the previous one was named.
  named_ = false;
  alarms_ = alarms;
  began_ = clock_.Now();
}

void SaveWatch::End(bool stored) {
  std::string line;
  {
    std::lock_guard lock(lock_);
    if (running_ && named_) {
      line = "CenSta: History save of " + std::to_string(alarms_) + " alarms ended after " +
             std::to_string(Seconds(clock_.Now() - began_)) + " s: " +
             (stored ? "stored" : "not all stored");
    }
    running_ = false;
  }
  if (!line.empty()) Name(line);
}

void SaveWatch::Check() {
  std::string line;
  {
    std::lock_guard lock(lock_);
    const auto waited = clock_.Now() - began_;
    // Before any Begin, running_ is false and nothing is named. A wait exactly equal to the limit
    // is not named either, since the test is strictly greater.
    if (!running_ || named_ || waited <= limit_) return;
    named_ = true;
    line = "CenSta: History save of " + std::to_string(alarms_) + " alarms has waited " +
           std::to_string(Seconds(waited)) + " s for the database \"" +
           ToUtf8(std::u16string_view(DBDataSource, Utf16Length(DBDataSource))) +
           "\" to store them";
  }
  Name(line);
}
