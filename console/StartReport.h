#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/Sinks.h"

// What the desktop program does with the engine's start code.
struct StartReport {
  bool run = true;      // false: show the box and end with exitCode
  std::string caption;  // UTF-8; empty for a box without a caption
  std::string text;
  int exitCode = 0;
};

// 0 runs. 2012 (no database) names the data source and ends with 0. Any
// other code ends with 1 under "ZarnPC Application Fatal Error - ": a code
// of the start-code table gives its text (at most 49 characters), any other
// code "Error code: %4d".
StartReport StartReportFor(int code, const std::string& dataSource);

// What to do when this machine's receiver is not set up (its program
// folder, settings or installation file missing or closed to this account).
inline constexpr char kSetUpRemedy[] =
    "Set up the receiver on this machine first (as root: SetupDatabase, then SVCZarn INSTALL; "
    "see the README), and run the console from an account in the group zarnpc.";

// The engine's fatal service texts (each naming the program folder, the
// settings file or the installation file that ended a start), kept for the
// start's box: the desktop program has no journal. Registered for the
// engine's start only.
class StartReasons final : public platform::ServiceTextSink {
 public:
  void Post(const std::string& text, bool fatal) override;
  // The kept texts, one a line; "" when none.
  std::string Text() const;

 private:
  mutable std::mutex mutex_;  // guards texts_
  std::vector<std::string> texts_;
};

// StartPC: RunMode 2, then StartEngine; its start code. The engine's fatal
// service texts go to `reasons` meanwhile.
int StartPC(StartReasons& reasons);

// What the program does with a start code: -1 to go on; otherwise the box
// went to `sink`, the partly started engine was stopped and deleted, and
// the exit code is returned. The box gives the code's text; for the
// configuration-file code (2016) also the `reasons` with what to do
// (kSetUpRemedy) and the setting that ended the start (StartSettingError),
// where there are any.
int RunStartup(int code, platform::MessageSink& sink, const StartReasons& reasons);

// A restart the engine ran on its own (the status link's, a configuration
// download's) failed with `code`: the program ends as after a failed
// start. The box, with the engine's reason (StartSettingError) in place of
// the code's text when it gives one, goes to `sink`; returns the exit code.
int ReportFailedRestart(int code, platform::MessageSink& sink);
