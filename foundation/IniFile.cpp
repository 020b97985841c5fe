#include "foundation/IniFile.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/IniText.h"
#include "platform/AtomicFile.h"

namespace {

constexpr unsigned kIniFileMode = 0640;

// Serialises the read-modify-write of every ini file within the process; the
// flock of IniWriteLock does the same across processes.
std::mutex iniWriteMutex;

// Holds the ini write lock for one file while it lives.
class IniWriteLock {
 public:
  explicit IniWriteLock(const std::string& iniPath) : guard_(iniWriteMutex) {
    const std::string lockPath = iniPath + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kIniFileMode);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~IniWriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  IniWriteLock(const IniWriteLock&) = delete;
  IniWriteLock& operator=(const IniWriteLock&) = delete;

  bool Held() const { return fd_ >= 0; }

 private:
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

// Reads the current text for an edit: a missing file is an empty text; a
// file that exists but cannot be read fails, so it is never overwritten.
bool ReadForEdit(const std::string& path, std::string& content, bool& exists) {
  if (platform::ReadWholeFile(path, content)) {
    exists = true;
    return true;
  }
  struct stat st {};
  exists = false;
  content.clear();
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

bool IniReadValue(const std::string& path, std::string_view section, std::string_view key,
                  std::string& value) {
  std::string content;
  if (path.empty() || !platform::ReadWholeFile(path, content)) return false;
  return IniFindValue(content, section, key, value);
}

bool IniWriteValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  if (path.empty() || !IniKeyIsValid(key)) return false;
  IniWriteLock lock(path);
  if (!lock.Held()) return false;
  std::string content;
  bool exists;
  if (!ReadForEdit(path, content, exists)) return false;
  return platform::WriteFileAtomic(path, IniSetValue(content, section, key, value), kIniFileMode);
}

bool IniDeleteValue(const std::string& path, std::string_view section, std::string_view key) {
  if (path.empty()) return false;
  IniWriteLock lock(path);
  if (!lock.Held()) return false;
  std::string content;
  bool exists;
  if (!ReadForEdit(path, content, exists)) return false;
  if (!exists) return true;
  bool removed;
  const std::string edited = IniRemoveKey(content, section, key, removed);
  return !removed || platform::WriteFileAtomic(path, edited, kIniFileMode);
}

bool IniRewriteFile(const std::string& path,
                    const std::function<std::string(std::string_view current)>& rewrite) {
  if (path.empty()) return false;
  IniWriteLock lock(path);
  if (!lock.Held()) return false;
  std::string content;
  bool exists;
  if (!ReadForEdit(path, content, exists)) return false;
  return platform::WriteFileAtomic(path, rewrite(content), kIniFileMode);
}
