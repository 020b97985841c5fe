#include "platform/Paths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string FolderFromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  std::string folder = (value != nullptr && *value != '\0') ? value : fallback;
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

std::string DataFilePath(const std::string& relativeName) {
  const std::string home = HomeDir() + relativeName;
  for (const std::string& candidate :
       {home, std::string(ZARN_SHARE_DIR "/") + relativeName,
        std::string(ZARN_SOURCE_DIR "/data-files/") + relativeName}) {
    if (FileExists(candidate)) return candidate;
  }
  return home;
}

std::string ProgramPath() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace platform
