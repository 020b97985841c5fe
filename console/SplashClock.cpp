/*
 * Counts ticks and remembers an early close request; Query applies them after tick 10.
 */
#include "console/SplashClock.h"

bool SplashClock::Tick() {
  ++ticks_;
  return ticks_ > 10 && Query();
}

bool SplashClock::RequestClose() {
  if (ticks_ <= 10) {
    requested_ = true;
    return false;
  }
  return Query();
}

bool SplashClock::Query() { return requested_ || ticks_ > 20; }
