/*
 * Builds the lock file's path and runs the single-instance check. The lock's three outcomes become
 * either "go on" or an exit code with a message. A failure in the program folder also gets a hint,
 * chosen by the error number.
 */
#include "console/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/StartReport.h"
#include "platform/Paths.h"

namespace {

// What to do about a lock file that cannot be made in the program folder,
// where it goes when no runtime folder is set; nothing for one elsewhere.
std::string LockRemedy(const std::string& lockPath, int error) {
  const std::string folder = platform::HomeDir();
  // A lock counts as being in the program folder when its path begins with that folder; any other
  // path gets no hint.
  if (lockPath.compare(0, folder.size(), folder) != 0) return "";
  // ENOENT means the folder itself is absent; any other error gets the runtime-folder explanation.
  if (error == ENOENT) return "\nThe program folder " + folder + " is missing. " + kSetUpRemedy;
  return "\nXDG_RUNTIME_DIR is not set, so the lock goes into the program folder " + folder +
         ": start the console in a desktop session, which sets it.";
}

}  // namespace

std::string InstanceLockPath(const std::string& programName) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // The runtime folder is used only when it is set to an absolute path. Example: a runtime folder
  // /run/u and the name app give /run/u/app.lock.
  std::string folder = runtime != nullptr && runtime[0] == '/' ? runtime : platform::HomeDir();
  // A trailing slash is added when missing; an empty folder becomes "/".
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
      sink.Show("",
                "Cannot use the instance lock file " + lockPath + ": " + std::strerror(error) +
                    LockRemedy(lockPath, error),
                0, 0);
      return 1;
  }
  // Reached only for a value outside the three outcomes, which is treated as a failure.
  return 1;
}
