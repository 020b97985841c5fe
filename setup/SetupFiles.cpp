/*
 * Builds the paths a setup run uses from the running program's folder, the share folder and the
 * home folder, and checks files and folders with stat before they are used. The database script is
 * taken from beside the program when it exists there, otherwise from the share folder.
 */
#include "setup/SetupFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Paths.h"

std::string SetupProgramDir() {
  const std::string self = platform::ProgramPath();
  const std::size_t slash = self.rfind('/');
  // With no '/' in the program path the folder is "./"; for "/opt/x/setup" it is "/opt/x/".
  return slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
}

std::string SetupScriptPath() {
  const std::string beside = SetupProgramDir() + "db/setup.sql";
  if (::access(beside.c_str(), F_OK) == 0) return beside;
  return platform::ShareDir() + "db/setup.sql";
}
std::string PatchProgramPath() { return SetupProgramDir() + "Keldrin"; }
std::string PackageLogPath() { return platform::HomeDir() + "PCZarnDatabaseResult.log"; }
std::string ScriptLogPath() { return platform::HomeDir() + "PCZarnDBSetupResult.log"; }

bool TrustedFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  const uid_t self = ::geteuid();
  // A process running as root accepts only root-owned files, because the second test requires a
  // nonzero effective user.
  return st.st_uid == 0 || (self != 0 && st.st_uid == self);
}

bool MakeProgramFolder() {
  std::string folder = platform::HomeDir();
  // The trailing '/' is dropped so mkdir gets a plain folder name; a home of "/" stays as it is.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
