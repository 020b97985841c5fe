#pragma once
#include <linux/capability.h>

namespace testsupport {

// Takes the capabilities that let root pass file-mode checks
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER) out of the calling
// thread's effective set for the life of the object, so that a test run as
// root meets a folder's modes as the service's own user does; puts them back
// when it goes. Other threads keep theirs. Without root it changes nothing.
class FileModesBind {
 public:
  FileModesBind();
  ~FileModesBind();
  FileModesBind(const FileModesBind&) = delete;
  FileModesBind& operator=(const FileModesBind&) = delete;

 private:
  __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
  bool dropped_ = false;
};

}  // namespace testsupport
