#pragma once

// The names and texts of one desktop program role.
struct ConsoleRole {
  int supervisorFlag;
  const char* title;       // "Zarn-PC" / "Zarn-SP"
  const char* lockName;    // the single-instance lock file's name
};
inline constexpr ConsoleRole kReceiverConsole{0, "Zarn-PC", "PCZarn"};
inline constexpr ConsoleRole kSupervisorConsole{1, "Zarn-SP", "SPZarn"};

// The desktop program's main: one instance per role, the splash, the engine
// start, the main window and its event loop, and the ordered end.
int RunConsoleProgram(const ConsoleRole& role, int argc, char** argv);
