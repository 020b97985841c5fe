#pragma once
#include <memory>
#include <string>

#include "console/InstanceLock.h"
#include "platform/Sinks.h"

// The names and texts of one desktop program role.
struct ConsoleRole {
  int supervisorFlag;
  const char* title;       // "Zarn-PC" / "Zarn-SP"
  const char* lockName;    // the single-instance lock file's name
};
inline constexpr ConsoleRole kReceiverConsole{0, "Zarn-PC", "PCZarn"};
inline constexpr ConsoleRole kSupervisorConsole{1, "Zarn-SP", "SPZarn"};

// The single-instance check: takes the lock at `lockPath` into `lock`.
// Returns -1 to go on, or the exit code after the message went to `sink`:
// 0 when another instance runs ("An instance of ZarnPC is already
// running."), 1 when the lock file cannot be opened.
int CheckSingleInstance(const std::string& lockPath, std::unique_ptr<InstanceLock>& lock,
                        platform::MessageSink& sink);

// StartPC: RunMode 2, then StartEngine; its start code.
int StartPC();

// What the program does with a start code: -1 to go on; otherwise the box
// went to `sink`, the partly started engine was stopped and deleted, and
// the exit code is returned.
int RunStartup(int code, platform::MessageSink& sink);

// The desktop program's main: one instance per role, the splash, the engine
// start, the main window and its event loop, and the ordered end.
int RunConsoleProgram(const ConsoleRole& role, int argc, char** argv);
