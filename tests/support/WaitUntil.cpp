/*
 * Polls a predicate against a steady-clock deadline, sleeping one millisecond between calls.
 */
#include "tests/support/WaitUntil.h"

#include <thread>

namespace testsupport {

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A zero timeout skips the loop and checks only once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return predicate();
}

}  // namespace testsupport
