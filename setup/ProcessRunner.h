#pragma once
#include <string>
#include <utility>
#include <vector>

// Where a child's standard output and error go.
enum class OutputMode {
  kNull,     // /dev/null
  kAppend,   // appended to outputPath
  kReplace,  // outputPath emptied first
};

// One program to run: an argument vector (argv[0] an absolute path, never a
// shell line), changes to the inherited environment, what it reads and
// where its output goes. Values in setEnv may be secrets: they travel only
// in the child's environment and are never written anywhere by the runner.
struct ProcessCommand {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> setEnv;  // added or replaced
  std::vector<std::string> unsetEnv;                        // removed when inherited
  std::string input;  // the child's standard input; "" reads as /dev/null
  std::string outputPath;
  OutputMode output = OutputMode::kNull;
};

// The program could not be started (or its output file not opened).
constexpr int kProcessNotStarted = -1;
// Added to the signal number of a child that a signal ended.
constexpr int kProcessSignalBase = 128;

// Runs programs to their end, one at a time.
class IProcessRunner {
 public:
  virtual ~IProcessRunner() = default;
  // Runs `command` in the root folder (so that a program run as another
  // account need not enter the caller's folder), its standard input the
  // command's input, and waits for it without a time limit. When `captured`
  // is not null the child's standard output is read into it, and when
  // `errors` is not null its standard error into that (at most 64 KiB kept
  // of each), instead of going to the command's output. Returns the exit
  // status (0 to 255), kProcessSignalBase + the signal when a signal ended
  // it, or kProcessNotStarted.
  virtual int Run(const ProcessCommand& command, std::string* captured = nullptr,
                  std::string* errors = nullptr) = 0;
};

// The real runner: posix_spawn of argv[0] (no path search), the setup
// program's environment with the command's changes, output files opened
// without following a link (mode 0640).
class SpawnProcessRunner : public IProcessRunner {
 public:
  int Run(const ProcessCommand& command, std::string* captured = nullptr,
          std::string* errors = nullptr) override;
};
