#pragma once
#include <string>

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

// StartPC: RunMode 2, then StartEngine; its start code.
int StartPC();

// What the program does with a start code: -1 to go on; otherwise the box
// went to `sink`, the partly started engine was stopped and deleted, and
// the exit code is returned.
int RunStartup(int code, platform::MessageSink& sink);

// A restart the engine ran on its own (the status link's, a configuration
// download's) failed with `code`: the program ends as after a failed
// start. The box, with the engine's reason (StartSettingError) in place of
// the code's text when it gives one, goes to `sink`; returns the exit code.
int ReportFailedRestart(int code, platform::MessageSink& sink);
