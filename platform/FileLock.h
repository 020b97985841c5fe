#pragma once
#include <memory>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// An exclusive lock on a file, kept while the object lives, so that one
// process at a time owns what the file stands for (a program instance, a
// program folder's alarm journal). The file is made with mode 0600 and
// opened without following a link, so another user can neither share it
// nor point it elsewhere.
class FileLock {
 public:
  enum class Result { kTaken, kHeld, kFailed };

  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on `path` without waiting. kTaken fills `lock`; kHeld:
  // another process (or another open of the file) holds it; kFailed: the
  // file could not be opened (a link, no folder, no right), with errno's
  // number in `error`.
  static Result Take(const std::string& path, std::unique_ptr<FileLock>& lock, int& error);

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  UniqueFd fd_;  // holds the lock while open
};

}  // namespace platform
