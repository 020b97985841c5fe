#pragma once
#include <string>
#include <vector>

// The service program's command line: "INSTALL" or "UNINSTALL", optionally
// with "SILENT", in any case and with or without a leading '/' or '-'.
// Without either the program runs the service. Other arguments are ignored;
// when both are given the first one counts.
struct ServiceSwitches {
  enum class Action { kRun, kInstall, kUninstall };
  Action action = Action::kRun;
  bool silent = false;
};

// Parses the arguments after the program name.
ServiceSwitches ParseSwitches(const std::vector<std::string>& args);
