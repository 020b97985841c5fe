#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Trace.h"

namespace testsupport {

// A trace window for tests: keeps every line the trace sends it.
class TraceLines final : public TraceSink {
 public:
  void TraceText(const std::string& line) override;
  // How many lines contain `text`.
  int Count(const std::string& text) const;
  // Whether a line containing `text` arrives within the wait limit.
  bool Await(const std::string& text) const;

 private:
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
};

}  // namespace testsupport
