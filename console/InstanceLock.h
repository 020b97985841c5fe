#pragma once
#include <memory>
#include <string>

#include "platform/Sinks.h"
#include "platform/UniqueFd.h"

// The one-instance rule of a desktop program: an exclusive lock on a file
// kept open for the program's life. The file is made with mode 0600 and
// opened without following a link, so another user can neither share it
// nor point it elsewhere.
class InstanceLock {
 public:
  enum class Result { kTaken, kHeld, kFailed };

  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock on `path`. kTaken fills `lock`; kHeld: another process
  // holds it; kFailed: the file could not be opened (a link, no folder, no
  // right), with errno's number in `error`.
  static Result Take(const std::string& path, std::unique_ptr<InstanceLock>& lock, int& error);

  // The lock file of `programName`: in $XDG_RUNTIME_DIR (the user's own
  // runtime folder), else in the program folder.
  static std::string PathFor(const std::string& programName);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  platform::UniqueFd fd_;  // holds the lock while open
};

// The single-instance check: takes the lock at `lockPath` into `lock`.
// Returns -1 to go on, or the exit code after the message went to `sink`:
// 0 when another instance runs ("An instance of ZarnPC is already
// running."), 1 when the lock file cannot be opened.
int CheckSingleInstance(const std::string& lockPath, std::unique_ptr<InstanceLock>& lock,
                        platform::MessageSink& sink);
