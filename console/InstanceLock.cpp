#include "console/InstanceLock.h"

#include <cstdlib>
#include <cstring>

#include "platform/Paths.h"

std::string InstanceLockPath(const std::string& programName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && runtime[0] == '/' ? runtime : platform::HomeDir();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + programName + ".lock";
}

int CheckSingleInstance(const std::string& lockPath, std::unique_ptr<InstanceLock>& lock,
                        platform::MessageSink& sink) {
  int error = 0;
  switch (InstanceLock::Take(lockPath, lock, error)) {
    case InstanceLock::Result::kTaken: return -1;
    case InstanceLock::Result::kHeld:
      sink.Show("", "An instance of ZarnPC is already running.", 0, 0);
      return 0;
    case InstanceLock::Result::kFailed:
      sink.Show("", "Cannot use the instance lock file " + lockPath + ": " + std::strerror(error), 0, 0);
      return 1;
  }
  return 1;
}
