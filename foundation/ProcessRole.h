#pragma once

// The role and host of this process, set by each main routine before
// anything else runs and read throughout.

// 0 for the receiver, 1 for the supervisor.
extern int SupervisorFlag;
// 0 when running as a service, 2 for the desktop program.
extern int RunMode;
// The program's title ("SVCZarn", "SUPVZarn", "Zarn-PC", ...), set by the
// main routine; the firewall step names the program by it.
extern const char* ApplicationTitle;
