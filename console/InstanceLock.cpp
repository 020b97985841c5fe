#include "console/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Paths.h"

InstanceLock::Result InstanceLock::Take(const std::string& path, std::unique_ptr<InstanceLock>& lock,
                                        int& error) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    error = errno;
    return Result::kFailed;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    return error == EWOULDBLOCK ? Result::kHeld : Result::kFailed;
  }
  lock.reset(new InstanceLock(fd.Release()));
  error = 0;
  return Result::kTaken;
}

std::string InstanceLock::PathFor(const std::string& programName) {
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
