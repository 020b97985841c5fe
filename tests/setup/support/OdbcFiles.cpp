/*
 * Gives the test process its own folder of unixODBC data-source files, made on first use and
 * removed at exit. The folder gets a copy of the driver list in force (or a default PostgreSQL
 * Unicode entry), and ODBCSYSINI and ODBCINI are pointed at it; ResetOdbcFiles empties both
 * data-source files on each call.
 */
#include "tests/setup/support/OdbcFiles.h"

#include <cstdlib>
#include <filesystem>

#include "tests/support/TempHome.h"

namespace setuptest {
namespace {

std::string MakeFolder() {
  char pattern[] = "/tmp/zarn-odbc.XXXXXX";
  const char* made = ::mkdtemp(pattern);
  // An empty result means no folder could be made.
  if (!made) return "";
  const std::string folder = std::string(made) + "/";
  const char* current = std::getenv("ODBCSYSINI");
  // A missing or empty odbcinst.ini falls back to the single driver entry below.
  std::string drivers = current ? testsupport::ReadFile(std::string(current) + "/odbcinst.ini") : "";
  if (drivers.empty()) {
    drivers = "[PostgreSQL Unicode]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so\n";
  }
  testsupport::WriteFile(folder + "odbcinst.ini", drivers);
  ::setenv("ODBCSYSINI", folder.c_str(), 1);
  ::setenv("ODBCINI", (folder + "user.odbc.ini").c_str(), 1);
  return folder;
}

// Declared ahead so Folder can register it with atexit.
void RemoveFolder();

// Kept on the heap and never freed, so that the removal at exit still has it
// after the static objects are gone.
const std::string& Folder() {
  // Made once, on the first call, which also registers the removal.
  static const std::string* folder = [] {
    auto* f = new std::string(MakeFolder());
    std::atexit(RemoveFolder);
    return f;
  }();
  return *folder;
}

void RemoveFolder() {
  std::error_code ignored;
  // Folder() here returns the existing string, made before RemoveFolder was registered; errors are
  // ignored rather than thrown.
  if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
}

}  // namespace

std::string ResetOdbcFiles() {
  const std::string& folder = Folder();
  // Only the data-source files are emptied; odbcinst.ini keeps its drivers.
  testsupport::WriteFile(folder + "odbc.ini", "");
  testsupport::WriteFile(folder + "user.odbc.ini", "");
  return folder;
}

}  // namespace setuptest
