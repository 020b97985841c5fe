/*
 * Takes a non-blocking exclusive flock on a file it opens or creates.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace platform {

FileLock::Result FileLock::Take(const std::string& path, std::unique_ptr<FileLock>& lock, int& error) {
  // UniqueFd closes the file on every early return.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    error = errno;
    return Result::kFailed;
  }
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    return error == EWOULDBLOCK ? Result::kHeld : Result::kFailed;
  }
  // Release hands the locked descriptor to the FileLock, which keeps the lock.
  lock.reset(new FileLock(fd.Release()));
  error = 0;
  return Result::kTaken;
}

}  // namespace platform
