/*
 * Checks WakeFd as a close-on-exec flag descriptor: repeated Sets leave it set, a wait leaves it
 * set, and one Clear resets it without blocking even when already clear.
 */
#include "platform/WakeFd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

TEST(WakeFdTest, SetStaysUntilOneClear) {
  platform::WakeFd wake;
  ASSERT_TRUE(wake.IsValid());
  EXPECT_NE(::fcntl(wake.Fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(wake.IsSet());
  // With nothing set, a zero timeout returns false at once.
  EXPECT_FALSE(wake.WaitFor(0));
  wake.Set();
  wake.Set();
  EXPECT_TRUE(wake.IsSet());
  EXPECT_TRUE(wake.WaitFor(-1)) << "returns at once while set";
  EXPECT_TRUE(wake.IsSet()) << "a wait does not take the wake-up";
  wake.Clear();
  EXPECT_FALSE(wake.IsSet()) << "one Clear after two Sets";
  wake.Clear();
  EXPECT_FALSE(wake.IsSet()) << "a Clear of a clear descriptor does not block";
}
