/*
 * Turns the engine's start code into a StartReport and shows it through a MessageSink. StartPC
 * collects the engine's fatal service texts in StartReasons only while StartEngine runs.
 * RunStartup uses them for the configuration-file code, then stops and deletes the partly started
 * engine.
 */
#include "console/StartReport.h"

#include <cstdio>

#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "data/QueryMaker.h"
#include "foundation/ProcessRole.h"
#include "foundation/Utf16.h"

namespace {

// The data source's name, bounded by its field.
std::string DataSourceName() {
  std::size_t length = 0;
  while (length < std::size(DBDataSource) && DBDataSource[length] != 0) ++length;
  return ToUtf8(std::u16string(DBDataSource, length));
}

}  // namespace

StartReport StartReportFor(int code, const std::string& dataSource) {
  StartReport report;
  // Code 0 keeps run true with empty texts and exit code 0.
  if (code == 0) return report;
  report.run = false;
  if (code == kStartDatabase) {
    report.text = "Error: Database error. Unable to connect to database server.  DSN:" + dataSource +
                  " Closing Application.";
    report.exitCode = 0;
    return report;
  }
  report.caption = "ZarnPC Application Fatal Error - ";
  if (const char* text = StartCodeText(code); text != nullptr) {
    // The table text is cut to 49 characters.
    report.text = std::string(text).substr(0, 49);
  } else {
    char number[32];
    // %4d pads to four places. For example, code 7 gives "Error code:    7".
    std::snprintf(number, sizeof number, "Error code: %4d", code);
    report.text = number;
  }
  report.exitCode = 1;
  return report;
}

void StartReasons::Post(const std::string& text, bool fatal) {
  // Non-fatal texts are dropped.
  if (!fatal) return;
  std::lock_guard lock(mutex_);
  texts_.push_back(text);
}

std::string StartReasons::Text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  // The texts are joined with newlines between them, with no trailing newline.
  for (const std::string& line : texts_) text += (text.empty() ? "" : "\n") + line;
  return text;
}

int StartPC(StartReasons& reasons) {
  RunMode = 2;
  // The sink is set only for the StartEngine call and removed right after, so later service texts
  // are not kept.
  platform::SetServiceTextSink(&reasons);
  const int code = StartEngine();
  platform::SetServiceTextSink(nullptr);
  return code;
}

int ReportFailedRestart(int code, platform::MessageSink& sink) {
  const StartReport report = StartReportFor(code, DataSourceName());
  const std::string reason = StartSettingError();
  // A non-empty engine reason replaces the code's text, but the caption and exit code stay the
  // code's.
  sink.Show(report.caption, reason.empty() ? report.text : reason, 0, 0);
  return report.exitCode;
}

int RunStartup(int code, platform::MessageSink& sink, const StartReasons& reasons) {
  const StartReport report = StartReportFor(code, DataSourceName());
  // -1 is returned only for code 0.
  if (report.run) return -1;
  // A configuration-file code says which file or setting it was.
  std::string text = report.text;
  if (code == kStartConfigFile) {
    const std::string posted = reasons.Text();
    // The posted reasons come first, each followed by the remedy; the setting error comes last.
    if (!posted.empty()) text += "\n" + posted + "\n" + kSetUpRemedy;
    if (const std::string setting = StartSettingError(); !setting.empty()) text += "\n" + setting;
  }
  sink.Show(report.caption, text, 0, 0);
  // The engine may be partly up (threads running): it ends before the
  // program does.
  StopEngine();
  DeleteEngine();
  return report.exitCode;
}
