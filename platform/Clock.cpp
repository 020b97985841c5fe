#include "platform/Clock.h"

#include <ctime>

#include "platform/NoDestructor.h"

namespace platform {
namespace {

class RealClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

// Never destroyed: a thread that a stop gave up may still read it while the
// process ends.
const Clock& SystemClock() {
  static NoDestructor<RealClock> clock;
  return clock.get();
}

LocalTime ToLocalTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm {};
  localtime_r(&secs, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,   tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     static_cast<int>(ms.count() % 1000)};
}

}  // namespace platform
