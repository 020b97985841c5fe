/*
 * Builds the journal lines the service host writes for a role: the fatal start line, the status
 * server warning, and the start and stop lines.
 */
#include "service/ServiceRole.h"

#include "CentralStation/Receiver/StartCodes.h"
#include "foundation/TextBounds.h"

namespace {

constexpr std::size_t kStartErrorTextMax = 49;

}  // namespace

std::string StartErrorText(int code) {
  // A null text means the code has none, so code 7 gives "Error Code: 7".
  if (const char* text = StartCodeText(code)) return std::string(CutUtf8(text, kStartErrorTextMax));
  return "Error Code: " + std::to_string(code);
}

std::string FatalStartLine(const ServiceRole& role, int code, const std::string& settingError) {
  // The " - " and the extra " " leave two blanks before the error text.
  return std::string(role.textPrefix) + " Service Application Fatal Error - " + " " +
         (settingError.empty() ? StartErrorText(code) : settingError);
}

std::string StatusMonitorWarning(const ServiceRole& role, bool exists, bool listening,
                                 int lastError) {
  // "" tells the caller there is no warning, and it then logs the status link's port instead.
  if (exists && listening) return "";
  const std::string prefix = std::string(role.textPrefix) + " Service Application Warning - " + " ";
  if (!exists) return prefix + "Could not start TCP Status Reporting";
  return prefix + "TCP Status Reporting Svc Err Code: " + std::to_string(lastError);
}

std::string StartedLine(const ServiceRole& role) {
  return std::string(role.serviceName) + " started up!";
}

std::string StoppedLine(const ServiceRole& role) {
  return std::string(role.serviceName) + " stopped!";
}
