/*
 * Tests LoginThrottle, which counts failed logins per id and makes that id wait before its next
 * check. It also tests AttemptLogin, which joins the throttle to a clock and a password check. The
 * wait starts at one second, doubles with each failure in a row and stops growing at 300 s. A pass
 * clears the count.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "data/LoginThrottle.h"

namespace {

using std::chrono::seconds;
const LoginThrottle::TimePoint kStart{std::chrono::hours(1000)};

TEST(LoginThrottleTest, EachFailureInARowDoublesTheWaitUpToFiveMinutes) {
  LoginThrottle throttle;
  // Doubling would give 512 s at the tenth failure, so from there on the wait holds at 300 s.
  const seconds expected[] = {seconds(1),   seconds(2),   seconds(4),   seconds(8),
                              seconds(16),  seconds(32),  seconds(64),  seconds(128),
                              seconds(256), seconds(300), seconds(300), seconds(300)};
  LoginThrottle::TimePoint now = kStart;
  int n = 0;
  for (seconds wait : expected) {
    seconds started{};
    EXPECT_EQ(throttle.Failed(DbId(7), now, started), ++n);
    EXPECT_EQ(started, wait) << "failure " << n;
    EXPECT_EQ(throttle.Remaining(DbId(7), now), wait);
    // One millisecond before the end, Remaining still reports 1 s, so the time left is rounded up
    // to whole seconds.
    EXPECT_EQ(throttle.Remaining(DbId(7), now + wait - std::chrono::milliseconds(1)), seconds(1));
    now += wait;
    EXPECT_EQ(throttle.Remaining(DbId(7), now), seconds(0));
  }
  EXPECT_EQ(throttle.Remaining(DbId(8), kStart), seconds(0)) << "another operator does not wait";
  throttle.Passed(DbId(7));
  seconds wait{};
  EXPECT_EQ(throttle.Failed(DbId(7), now, wait), 1) << "a pass starts the count again";
  EXPECT_EQ(wait, seconds(1));
}

TEST(LoginThrottleTest, AnAttemptDuringTheWaitIsRefusedUnchecked) {
  LoginThrottle throttle;
  platform::ManualClock clock(kStart);
  int checks = 0;
  // A wrong check that takes 3 s: the wait runs from its end.
  auto slowWrong = [&] {
    ++checks;
    clock.Advance(seconds(3));
    return false;
  };
  auto right = [&] { ++checks; return true; };

  // The check moves the clock forward 3 s, so the one-second wait is counted from kStart + 3 s.
  LoginAttempt first = AttemptLogin(throttle, DbId(3), clock, slowWrong);
  EXPECT_FALSE(first.passed);
  EXPECT_FALSE(first.waiting);
  EXPECT_EQ(first.failures, 1);
  EXPECT_EQ(first.wait, seconds(1));

  clock.Advance(std::chrono::milliseconds(400));
  // Only 400 ms into the wait, the attempt is refused as waiting and the check is never called.
  LoginAttempt early = AttemptLogin(throttle, DbId(3), clock, right);
  EXPECT_FALSE(early.passed);
  EXPECT_TRUE(early.waiting);
  EXPECT_EQ(early.wait, seconds(1));
  EXPECT_EQ(checks, 1) << "the right password is not even checked while the wait runs";

  clock.Advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(AttemptLogin(throttle, DbId(3), clock, right).passed);
  EXPECT_EQ(throttle.Remaining(DbId(3), clock.Now()), seconds(0));
  // The earlier pass reset the count, so this new failure is number 1 again.
  EXPECT_EQ(AttemptLogin(throttle, DbId(3), clock, slowWrong).failures, 1);
}

}  // namespace
