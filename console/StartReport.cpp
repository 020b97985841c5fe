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
    report.text = std::string(text).substr(0, 49);
  } else {
    char number[32];
    std::snprintf(number, sizeof number, "Error code: %4d", code);
    report.text = number;
  }
  report.exitCode = 1;
  return report;
}

int StartPC() {
  RunMode = 2;
  return StartEngine();
}

int ReportFailedRestart(int code, platform::MessageSink& sink) {
  const StartReport report = StartReportFor(code, DataSourceName());
  const std::string reason = StartSettingError();
  sink.Show(report.caption, reason.empty() ? report.text : reason, 0, 0);
  return report.exitCode;
}

int RunStartup(int code, platform::MessageSink& sink) {
  const StartReport report = StartReportFor(code, DataSourceName());
  if (report.run) return -1;
  sink.Show(report.caption, report.text, 0, 0);
  // The engine may be partly up (threads running): it ends before the
  // program does.
  StopEngine();
  DeleteEngine();
  return report.exitCode;
}
