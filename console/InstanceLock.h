#pragma once
#include <memory>
#include <string>

#include "platform/FileLock.h"
#include "platform/Sinks.h"

// The one-instance rule of a desktop program: an exclusive lock on a file
// kept open for the program's life.
using InstanceLock = platform::FileLock;

// The lock file of `programName`: in $XDG_RUNTIME_DIR (the user's own
// runtime folder), else in the program folder.
std::string InstanceLockPath(const std::string& programName);

// The single-instance check: takes the lock at `lockPath` into `lock`.
// Returns -1 to go on, or the exit code after the message went to `sink`:
// 0 when another instance runs ("An instance of ZarnPC is already
// running."), 1 when the lock file cannot be opened (the file, the reason
// and, for one in the program folder, what to do).
int CheckSingleInstance(const std::string& lockPath, std::unique_ptr<InstanceLock>& lock,
                        platform::MessageSink& sink);
