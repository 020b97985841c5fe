#include "console/StartReport.h"

#include <cstdio>

#include "CentralStation/Receiver/StartCodes.h"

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
