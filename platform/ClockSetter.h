#pragma once
#include <chrono>

namespace platform {

// Sets the system's wall clock. The real setter needs the right to set the
// time (CAP_SYS_TIME); without it the call fails and changes nothing. Tests
// give a fake, so no test ever moves the host's clock.
class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the wall clock to `t`. Returns 0, or the errno of the failure
  // (EPERM without the right).
  virtual int Set(std::chrono::system_clock::time_point t) = 0;
};

// The real setter (clock_settime on CLOCK_REALTIME); lives for the whole
// process.
ClockSetter& SystemClockSetter();

}  // namespace platform
