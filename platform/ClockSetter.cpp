/*
 * Provides the real ClockSetter as a function-local static that converts a time point to a
 * timespec and calls clock_settime.
 */
#include "platform/ClockSetter.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

class RealClockSetter final : public ClockSetter {
 public:
  int Set(std::chrono::system_clock::time_point t) override {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    // For example, 1.5 s after the epoch gives tv_sec 1 and tv_nsec 500000000.
    ts.tv_sec = static_cast<std::time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return clock_settime(CLOCK_REALTIME, &ts) == 0 ? 0 : errno;
  }
};

}  // namespace

ClockSetter& SystemClockSetter() {
  static RealClockSetter setter;
  return setter;
}

}  // namespace platform
