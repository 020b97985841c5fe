/*
 * Works out the program's folders from environment variables with fixed defaults, and finds
 * shipped data files by trying several folders in turn. ProgramPath reads the /proc/self/exe link,
 * ShareDir derives a folder beside the program from it, and DataFilePath tries the HomeDir path,
 * the ShareDir path and the source tree's data-files/ path in that order.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string FolderFromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string folder = (value != nullptr && *value != '\0') ? value : fallback;
  // The fallback is a non-empty literal and an empty variable counts as unset, so back() always
  // has a character to look at.
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string HomeDir() { return FolderFromEnv("ZARNPC_HOME", "/var/lib/zarnpc"); }

std::string EtcDir() { return FolderFromEnv("ZARNPC_ETC", "/etc/zarnpc"); }

bool MakeEtcDir() {
  std::string folder = EtcDir();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // EEXIST is also reported when a plain file has that name, so the stat below decides whether a
  // folder is really there.
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ShareDir() {
  const std::string program = ProgramPath();
  const std::size_t slash = program.rfind('/');
  // With no slash, which includes the empty path ProgramPath gives when the link cannot be read,
  // there is no share folder and DataFilePath skips that candidate.
  if (slash == std::string::npos) return "";
  return program.substr(0, slash + 1) + ZARN_SHARE_FROM_BIN "/";
}

std::string DataFilePath(const std::string& relativeName) {
  const std::string home = HomeDir() + relativeName;
  const std::string share = ShareDir();
  for (const std::string& candidate :
       {home, share.empty() ? std::string() : share + relativeName,
        std::string(ZARN_SOURCE_DIR "/data-files/") + relativeName}) {
    if (!candidate.empty() && FileExists(candidate)) return candidate;
  }
  return home;
}

std::string ProgramPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // readlink does not end the buffer with a NUL, so the string is built from the count n; a result
  // of 0 or -1 gives "".
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace platform
