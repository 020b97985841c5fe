#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/Product.h"
#include "foundation/Utf16.h"
#include "setup/SetupCommandLine.h"
#include "setup/SetupFiles.h"

namespace {

// The next line of standard input, "" at its end.
std::string ReadPassword() {
  std::string line;
  if (!std::getline(std::cin, line)) return "";
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

// The setup program's sequence without a window (SetupCommandLine.h): exit
// code 0 after "SQLSetup Complete.", 1 after any failure, 2 for a wrong
// command line.
int main(int argc, char** argv) {
  SetupOptions options;
  std::string error;
  if (!ParseSetupOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "%s\n%s", error.c_str(), SetupUsage(argv[0]).c_str());
    return 2;
  }
  if (options.admin.empty() && ::geteuid() != 0) {
    std::fprintf(stderr,
                 "this machine's own server is set up as its account postgres: run as root\n");
    return 2;
  }
  std::string adminPassword = options.admin.empty() ? "" : ReadPassword();
  std::string failoverPassword = options.failoverAdmin.empty() ? "" : ReadPassword();
  const SetupRequest request = MakeSetupRequest(options, adminPassword, failoverPassword);
  std::fill(adminPassword.begin(), adminPassword.end(), '\0');
  std::fill(failoverPassword.begin(), failoverPassword.end(), '\0');

  const Product product;
  SpawnProcessRunner runner;
  OdbcInstDsnStore dsns;
  OdbcLoginTester logins;
  ConsoleSetupUi ui(std::cout);
  SetupRunner setup(ui, runner, dsns, logins,
                    SetupPaths{SetupScriptPath(), PatchProgramPath(), PackageLogPath(),
                               ScriptLogPath(), ToUtf8(product.ProductVersion()),
                               ::geteuid() == 0});
  DBConnectParams record;
  bool fresh = LoadSetupDBParams(dsns, record);
  if (!ApplySetupNames(options, record)) {
    std::fprintf(stderr, "a database, login or data-source name is longer than 63 characters\n");
    return 2;
  }
  const SetupOutcome outcome = setup.Go(request, record, fresh);
  std::fill(std::begin(record.password), std::end(record.password), u'\0');
  if (outcome == SetupOutcome::kComplete) return 0;
  // Where more of a failure stands, beside the messages: the script's log
  // once the script ran, the package log once a package installation ran.
  const std::string log = outcome == SetupOutcome::kFailed        ? ScriptLogPath()
                          : outcome == SetupOutcome::kNotComplete ? PackageLogPath()
                                                                  : std::string();
  if (!log.empty() && ::access(log.c_str(), F_OK) == 0) std::fprintf(stderr, "see %s\n", log.c_str());
  return 1;
}
