#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// A program (looked up in PATH) run by a test, with `extraEnv` ("NAME=value") added to this
// process's environment, an empty signal mask, and its standard output and
// error read together through one pipe. The destructor kills and reaps a
// child that still runs.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Reads output until `text` has appeared; false on end of output or when
  // nothing arrives for a long while (so a broken program fails, not hangs).
  bool WaitForOutput(const std::string& text) { return WaitForOutputAfter(0, text); }
  // The same for `text` at or after offset `from` of the output.
  bool WaitForOutputAfter(std::size_t from, const std::string& text);
  // Reads output to its end and reaps the child (killing it when it goes
  // quiet for a long while without ending). Returns its exit status, or -1
  // when it did not exit normally.
  int Finish();
  void Signal(int signal) const;
  const std::string& Output() const { return output_; }

 private:
  enum class Read { kData, kEnd, kQuiet };
  Read ReadSome();

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// Runs `argv` to its end. Returns the exit status (or -1) and the output.
int RunToEnd(const std::vector<std::string>& argv, std::string& output);
