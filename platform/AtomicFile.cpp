/*
 * Offers POSIX helpers that write a whole file without a reader ever seeing it half done, and that
 * read a file whole. Both writers follow the same order: mkstemp creates a temporary next to the
 * target, then fchmod, WriteAll, fsync and close run on it. After that, WriteFileAtomic renames
 * the temporary over the target and flushes the folder. CreateFileAtomic instead hard-links the
 * temporary to the target, which fails when the target exists. Each writer removes its temporary
 * unless a rename consumed it.
 */
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    // An EINTR retries the write. A return of 0 counts as failure, so the loop cannot spin without
    // progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Partial writes are normal, so the view advances by n and the loop writes the rest.
    content.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Flushes the folder holding `path`, so that a rename into it survives a
// power loss. Best effort: the rename itself has happened either way.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // For "a/b.txt" the folder is "a", for "/x" it is "/", and for "x" it is ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  // mkstemp replaces the six X characters. Keeping the temporary in the target's folder keeps it
  // on the same filesystem, which rename and link require.
  std::string temp = path + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  // close runs even after an earlier failure so the descriptor is never leaked, and a failed close
  // also fails the whole write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (ok) {
    SyncFolderOf(path);
  } else {
    ::unlink(temp.c_str());
  }
  return ok;
}

CreateResult CreateFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
  std::string temp = path + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return CreateResult::kFailed;
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  CreateResult result = CreateResult::kFailed;
  if (ok) {
    // link never overwrites: an existing path gives EEXIST, which becomes kExists, and any other
    // errno leaves kFailed.
    if (::link(temp.c_str(), path.c_str()) == 0) {
      result = CreateResult::kCreated;
    } else if (errno == EEXIST) {
      result = CreateResult::kExists;
    }
  }
  ::unlink(temp.c_str());
  return result;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char buffer[8192];
  ssize_t n;
  // read returns 0 only at end of file. EINTR retries, and any other error closes the file and
  // fails.
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace platform
