#include "service/JournalSink.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>

#include "foundation/TextBounds.h"

namespace {

// A service text is one journal line. The system's event-log buffer held
// 127 characters; the journal takes more, and a database failure's reason
// names every server tried (a failover pair's is well over 127), so the
// bound is that of the whole reason.
constexpr std::size_t kServiceTextMax = 1024;

}  // namespace

SyslogWriter::SyslogWriter(const char* ident) { ::openlog(ident, LOG_PID, LOG_DAEMON); }

SyslogWriter::~SyslogWriter() { ::closelog(); }

void SyslogWriter::Write(int priority, const std::string& line) {
  ::syslog(priority, "%s", line.c_str());
}

JournalSink::JournalSink(LogWriter& writer, bool echo) : writer_(writer), echo_(echo) {}

int JournalSink::Show(const std::string& caption, const std::string& text, int, int) {
  Line(LOG_INFO, caption + ": " + text);
  return 1;
}

void JournalSink::Post(const std::string& text, bool fatal) {
  Line(fatal ? LOG_ERR : LOG_INFO, std::string(CutUtf8(text, kServiceTextMax)));
}

void JournalSink::Line(int priority, const std::string& line) {
  const std::string clean = ReplaceControls(line);
  writer_.Write(priority, clean);
  if (echo_) {
    std::lock_guard lock(echoMutex_);
    std::fprintf(stderr, "%s\n", clean.c_str());
    std::fflush(stderr);
  }
}

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return ::fstat(2, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}
