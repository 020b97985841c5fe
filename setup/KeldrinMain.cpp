#include <string>

#include "foundation/Product.h"
#include "setup/PatchRun.h"

// The security patch program: `Keldrin [result log]`. The setup program
// passes the log's path; without one the program folder's
// "PCZarnDBSetupResult.log" is used. Exit code 0 after success, 1 after any
// failure.
int main(int argc, char** argv) {
  if (argc > 2) return 1;
  const std::string logPath =
      argc == 2 ? std::string(argv[1]) : GetAppFolder(nullptr) + "PCZarnDBSetupResult.log";
  return RunDBKeldrin(logPath) == std::string(kPatchSuccess) ? 0 : 1;
}
