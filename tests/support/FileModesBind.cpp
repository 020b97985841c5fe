/*
 * Drops the three file-mode override capabilities from the calling thread's effective set for the
 * object's life. The constructor saves the full capability state; it only reduces it when one of
 * the three is in effect. The destructor writes the saved state back only if that drop succeeded.
 */
#include "tests/support/FileModesBind.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {
namespace {

// All three capability numbers are below 32, so the mask applies to the first data word only.
constexpr unsigned kOverrides =
    1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH | 1u << CAP_FOWNER;

// The calling thread's capabilities (pid 0: this thread).
bool Get(__user_cap_data_struct* data) {
  // Version 3 works with two 32-bit data words; pid 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool Set(__user_cap_data_struct* data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

FileModesBind::FileModesBind() {
  // When the read fails or none of the three are in effect, dropped_ stays false and the
  // destructor restores nothing.
  if (!Get(saved_) || (saved_[0].effective & kOverrides) == 0) return;
  __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) reduced[i] = saved_[i];
  // Only the effective set shrinks; the permitted set still holds them, which lets Set(saved_)
  // raise them again.
  reduced[0].effective &= ~kOverrides;
  dropped_ = Set(reduced);
  EXPECT_TRUE(dropped_) << "the file-mode overrides could not be dropped";
}

FileModesBind::~FileModesBind() {
  if (dropped_) {
    EXPECT_TRUE(Set(saved_)) << "the file-mode overrides could not be restored";
  }
}

}  // namespace testsupport
