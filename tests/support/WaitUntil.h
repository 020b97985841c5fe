#pragma once
#include <chrono>
#include <functional>

namespace testsupport {

// How long a test waits for what it expects to happen: far above any normal
// delay, so that only a fault reaches it, and it fails the test instead of
// hanging it.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// Calls `predicate` about every millisecond until it returns true or
// `timeout` has passed. Returns whether it returned true; when the time is
// up it is asked once more, so a slow machine fails only for a predicate
// that still does not hold. `predicate` is called on the calling thread.
bool WaitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = kWaitLimit);

}  // namespace testsupport
