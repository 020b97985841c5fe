#pragma once
#include <string>
#include <vector>

#include "service/ServiceRole.h"

// The service program of `role`: INSTALL or UNINSTALL its systemd unit (see
// service/Switches.h), or run the service in the foreground. Returns the
// process's exit code: 0, or 1 on a failed start or a failed (un)install.
int RunServiceProgram(const ServiceRole& role, const std::vector<std::string>& args);

// Runs the service until SIGTERM or SIGINT: sets the role's globals, blocks
// SIGTERM, SIGINT and SIGHUP before any engine thread starts, logs to the
// journal, starts the engine and tells systemd READY=1. SIGHUP stops and
// restarts the engine (RELOADING=1, then READY=1); SIGTERM and SIGINT send
// STOPPING=1, delete the engine and log the stop line once. A non-zero start
// code, or a restart that failed (its code or the setting that ended it), is
// logged at error level and returns 1 at once.
int RunService(const ServiceRole& role);
