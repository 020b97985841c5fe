/*
 * Collects trace lines under a mutex so the trace's threads can add them while a test counts or
 * waits for matching ones.
 */
#include "tests/support/TraceLines.h"

#include "tests/support/WaitUntil.h"

namespace testsupport {

void TraceLines::TraceText(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

int TraceLines::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

bool TraceLines::Await(const std::string& text) const {
  // Polls Count, locking again each time, until kWaitLimit passes.
  return WaitUntil([&] { return Count(text) > 0; });
}

}  // namespace testsupport
