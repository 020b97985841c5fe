#include "foundation/ProgramFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

int CheckProgramFolder(const std::string& folder) {
  // Without its trailing '/', a path naming a file is told apart from a
  // missing one (with it, stat reports ENOTDIR for both).
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? kFolderMissing : kFolderUnreadable;
  }
  if (!S_ISDIR(st.st_mode)) return kFolderNotAFolder;
  // AT_EACCESS: the effective ids, which the service's own opens use.
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | X_OK, AT_EACCESS) != 0) return kFolderUnreadable;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return kFolderUnwritable;
  return kFolderUsable;
}

std::string ProgramFolderErrorText(int code, const std::string& folder) {
  const std::string named = "Program folder " + folder;
  switch (code) {
    case kFolderUsable: return named + " can be used";
    case kFolderMissing: return named + " is missing";
    case kFolderNotAFolder: return named + " is not a folder";
    case kFolderUnreadable: return named + " cannot be read";
    default: return named + " cannot be written";
  }
}

std::string SettingsFileProblem(const std::string& path) {
  // Opened as every read of it will be, with this process's own rights.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return "";
    return "Settings file " + path + " cannot be read: " + std::strerror(errno);
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return "Settings file " + path + " is not a file";
  }
  return "";
}
