/*
 * Scans every argument: the first INSTALL or UNINSTALL fixes the action, and any SILENT sets
 * silent.
 */
#include "service/Switches.h"

#include <strings.h>

namespace {

bool IsSwitch(const std::string& arg, const char* name) {
  const char* word = arg.c_str();
  // Only one leading '/' or '-' is dropped, so "--install" does not match.
  if (*word == '/' || *word == '-') ++word;
  return ::strcasecmp(word, name) == 0;
}

}  // namespace

ServiceSwitches ParseSwitches(const std::vector<std::string>& args) {
  ServiceSwitches switches;
  for (const std::string& arg : args) {
    const bool install = IsSwitch(arg, "INSTALL");
    const bool uninstall = IsSwitch(arg, "UNINSTALL");
    // Once an action is set, later action switches are ignored.
    if (switches.action == ServiceSwitches::Action::kRun && (install || uninstall)) {
      switches.action =
          install ? ServiceSwitches::Action::kInstall : ServiceSwitches::Action::kUninstall;
    }
    if (IsSwitch(arg, "SILENT")) switches.silent = true;
  }
  return switches;
}
