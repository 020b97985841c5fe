#include "console/ConsoleProgram.h"
#include "data/DriverEncoding.h"

// One program per role; the role is chosen at compile time.
#ifdef ZARN_SUPERVISOR
constexpr const ConsoleRole& kRole = kSupervisorConsole;
#else
constexpr const ConsoleRole& kRole = kReceiverConsole;
#endif

int main(int argc, char** argv) {
  NameDriverClientEncoding();
  return RunConsoleProgram(kRole, argc, argv);
}
