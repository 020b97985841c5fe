/*
 * Formats one bounded line per call with control characters replaced, appends it to the trace file
 * in the program folder after a rotation check, and then hands a time-prefixed copy to the
 * registered sink. The file step runs under fileMutex_ inside AppendToFile and ends before Write
 * takes sinkMutex_, so the two locks are never held together. TracePrintf formats into a stack
 * buffer and passes the text to the instance held in gpTrace.
 */
#include "foundation/Trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/TextBounds.h"
#include "foundation/TraceRotation.h"
#include "platform/Paths.h"

platform::InstanceSlot<clsTrace> gpTrace;

namespace {

constexpr const char* kTraceFileName = "PCZarnTRC.log";
constexpr std::size_t kMaxLine = 127;
constexpr std::size_t kMaxFileText = 100;
constexpr std::size_t kMaxWindowText = 103;
constexpr mode_t kTraceFileMode = 0640;
constexpr std::size_t kFormatBuffer = 512;

// The trace carries MACs, accounts and addresses: like every other file of
// the program folder it is made 0640 (fopen would make it 0666 less the
// umask), and a file left open to others is closed to them.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TraceFile = std::unique_ptr<std::FILE, FileCloser>;

// The trace file opened for appending, or null with errno set.
TraceFile OpenForAppend(const std::string& path) {
  // The mode only applies when the file is created, less the umask; O_CLOEXEC keeps the descriptor
  // out of child processes.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kTraceFileMode);
  if (fd < 0) return nullptr;
  struct stat st {};
  // A file of another owner cannot be changed; its line is written all the same.
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXO) != 0) ::fchmod(fd, st.st_mode & 07770);
  TraceFile file(::fdopen(fd, "ab"));
  if (file == nullptr) {
    // errno is kept across close so AppendToFile reports the error of the failed fdopen.
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace

clsTrace::clsTrace(const platform::Clock& clock) : clock_(clock) {
  gpTrace.Claim(this);
}

clsTrace::~clsTrace() {
  gpTrace.Release(this);
}

void clsTrace::Write(unsigned long errorNumber, const char* text) {
  if (!IsEnabled()) return;
  const std::string_view body = text != nullptr ? text : "";
  std::string line;
  // The prefix is taken first: "ErrNo:5 " has 8 bytes and leaves 119 for the text.
  if (errorNumber != 0) line = FormatBounded(kFormatBuffer - 1, "ErrNo:%lu ", errorNumber);
  line += CutUtf8(body, kMaxLine - line.size());
  line = ReplaceControls(line);

  // One clock read serves rotation, the file line and the sink line, so all three agree.
  const platform::LocalTime t = platform::ToLocalTime(clock_.Now());
  if (fileTrace_.load()) {
    const int error = AppendToFile(line, t);
    // The window then shows the open error in place of the line, which the file never got.
    if (error != 0) line = FormatBounded(kFormatBuffer - 1, "fopen failed, errno = %d", error);
  }

  std::lock_guard lock(sinkMutex_);
  if (sink_ == nullptr) return;
  // The 24-byte time prefix plus at most 103 bytes of the line keeps the sink text within 127
  // bytes.
  sink_->TraceText(FormatBounded(kFormatBuffer - 1, "%02d/%02d/%04d %02d:%02d:%02d.%03d ", t.month,
                                 t.day, t.year, t.hour, t.minute, t.second, t.millisecond) +
                   std::string(CutUtf8(line, kMaxWindowText)));
}

int clsTrace::AppendToFile(const std::string& line, const platform::LocalTime& t) {
  const std::string path = platform::HomeDir() + kTraceFileName;
  std::lock_guard lock(fileMutex_);
  RotateTrace(path, t);
  const TraceFile file = OpenForAppend(path);
  if (file == nullptr) return errno;
  const std::string_view text = CutUtf8(line, kMaxFileText);
  std::fprintf(file.get(), "%02d-%02d-%04d %02d:%02d:%02d.%03d %.*s\r\n", t.month, t.day, t.year,
               t.hour, t.minute, t.second, t.millisecond, static_cast<int>(text.size()),
               text.data());
  return 0;
}

bool clsTrace::SetWindow(bool on, TraceSink* sink) {
  std::lock_guard lock(sinkMutex_);
  sink_ = on ? sink : nullptr;
  const bool enabled = on ? (sink != nullptr || fileTrace_.load()) : fileTrace_.load();
  enabled_.store(enabled);
  return enabled;
}

void TracePrintf(unsigned long errorNumber, const char* format, ...) {
  clsTrace* trace = gpTrace;
  if (trace == nullptr || !trace->IsEnabled()) return;
  char buffer[kFormatBuffer];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  trace->Write(errorNumber, buffer);
}
