#include "foundation/LogFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/TextBounds.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"
#include "platform/Event.h"
#include "platform/Sinks.h"
#include "platform/UniqueFd.h"

namespace {

constexpr unsigned kMinimumSize = 1000;
constexpr std::size_t kMaxName = 127;
constexpr std::size_t kMaxText = 1005;
constexpr std::size_t kMaxWideLine = 1024;
constexpr int kJoinLimitMs = 5000;
constexpr unsigned kFileMode = 0640;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReadAllAt(int fd, std::string& data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + done, data.size() - done,
                              offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Opens (creating when missing) and flocks the file now at `path`. A writer
// in another process may have renamed a trimmed copy over the file while we
// waited for the lock; then the descriptor names the old file and the open is
// repeated. Returns -1 with errno set on failure.
int OpenLocked(const std::string& path) {
  for (;;) {
    platform::UniqueFd fd(
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode));
    if (fd.Get() < 0) return -1;
    int rc;
    do {
      rc = ::flock(fd.Get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return -1;
    struct stat held {}, named {};
    if (::fstat(fd.Get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return fd.Release();
    }
  }
}

// The lock shared by every log of one file in this process.
std::shared_ptr<std::mutex> PathLock(const std::string& path) {
  static std::mutex registryMutex;  // guards locks
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::error_code error;
  std::string key = std::filesystem::absolute(path, error).lexically_normal().string();
  if (error) key = path;
  std::lock_guard lock(registryMutex);
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& slot = locks[key];
  if (std::shared_ptr<std::mutex> shared = slot.lock()) return shared;
  auto created = std::make_shared<std::mutex>();
  slot = created;
  return created;
}

// "MM/DD/YYYY hh:mm:ss " in local time.
std::string Stamp(const platform::Clock& clock) {
  const platform::LocalTime t = platform::ToLocalTime(clock.Now());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d ", t.month, t.day, t.year,
                t.hour, t.minute, t.second);
  return stamp;
}

}  // namespace

struct TLogFile::Writer {
  std::string path;
  unsigned maximumSize;
  std::shared_ptr<std::mutex> pathMutex;  // the path's lock: one line of this file at a time

  std::mutex queueMutex;  // guards queue
  std::deque<std::string> queue;
  platform::Event queued{false, false};

  // Writes queued lines until a stop is asked and the queue is empty.
  void Run(platform::StoppableThread::Control& control) {
    for (;;) {
      std::deque<std::string> batch;
      {
        std::lock_guard lock(queueMutex);
        batch.swap(queue);
      }
      if (batch.empty()) {
        if (control.StopRequested()) return;
        platform::WaitAny({&queued, &control.WakeEvent()}, platform::kInfinite);
        continue;
      }
      for (const std::string& line : batch) WriteLine(line);
    }
  }

  void WriteLine(const std::string& line) {
    std::lock_guard lock(*pathMutex);
    platform::UniqueFd fd(OpenLocked(path));
    if (fd.Get() < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "CreateFile error: 0x%x", static_cast<unsigned>(errno));
      platform::ShowMessage("Error", text, 0, 0);
      return;
    }
    if (TrimFile(fd) == 0) WriteAll(fd.Get(), line);
  }

  // When the file is larger than maximumSize, replaces it with its newest
  // maximumSize / 2 bytes (cut at a byte, not a line) and reopens it in `fd`.
  // The copy is written to a temporary file in the log's folder and renamed
  // over the log, so the log is never missing. Returns 0, or -1 when a step
  // failed (the line is then not written).
  int TrimFile(platform::UniqueFd& fd) {
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return -1;
    if (st.st_size <= static_cast<off_t>(maximumSize)) return 0;
    std::string tail(maximumSize / 2, '\0');
    if (!ReadAllAt(fd.Get(), tail, st.st_size - static_cast<off_t>(tail.size()))) return -1;

    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::string temp = path.substr(0, nameStart) + "tmp" + path.substr(nameStart) + ".XXXXXX";
    platform::UniqueFd copy(::mkstemp(temp.data()));
    if (copy.Get() < 0) return -1;
    bool ok = ::fchmod(copy.Get(), st.st_mode & 0777) == 0 && WriteAll(copy.Get(), tail) &&
              ::fsync(copy.Get()) == 0;
    ok = copy.Close() == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
      ::unlink(temp.c_str());
      return -1;
    }
    fd.Reset(OpenLocked(path));
    return fd.Get() < 0 ? -1 : 0;
  }
};

TLogFile::TLogFile(const char* name, unsigned maximumSize, const char* folderPrefix,
                   const platform::Clock& clock)
    : clock_(clock) {
  if (name == nullptr || std::strlen(name) > kMaxName) return;
  writer_ = std::make_shared<Writer>();
  writer_->path = std::string(folderPrefix != nullptr ? folderPrefix : "") + name;
  writer_->maximumSize = maximumSize < kMinimumSize ? kMinimumSize : maximumSize;
  writer_->pathMutex = PathLock(writer_->path);
  worker_.Start("Log Writer", [writer = writer_](platform::StoppableThread::Control& control) {
    writer->Run(control);
  });
}

TLogFile::~TLogFile() {
  closing_.store(true);
  if (writer_ != nullptr && !worker_.Stop(kJoinLimitMs)) {
    TracePrintf(0, "LogFile: %s is still being written", writer_->path.c_str());
  }
}

int TLogFile::Write(const char* text) {
  if (closing_.load() || writer_ == nullptr || text == nullptr) return 0;
  const std::string_view body = text;
  if (body.size() > kMaxText) return 0;
  Queue(ReplaceControls(Stamp(clock_) + std::string(body)) + "\r\n");
  return 0;
}

void TLogFile::WriteW(const char16_t* text) {
  if (closing_.load() || writer_ == nullptr || text == nullptr) return;
  const std::u16string_view body = text;
  if (body.size() > kMaxText) return;
  const std::string line = Stamp(clock_) + ToUtf8(body);
  Queue(ReplaceControls(CutUtf8(line, kMaxWideLine)) + "\r\n");
}

void TLogFile::Queue(std::string line) {
  {
    std::lock_guard lock(writer_->queueMutex);
    writer_->queue.push_back(std::move(line));
  }
  writer_->queued.Set();
}
