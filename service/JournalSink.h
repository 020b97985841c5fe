#pragma once
#include <mutex>
#include <string>

#include "platform/Sinks.h"

// Where the service's lines go: one line at a syslog priority.
class LogWriter {
 public:
  virtual ~LogWriter() = default;
  virtual void Write(int priority, const std::string& line) = 0;
};

// Writes to syslog (the journal under systemd) as `ident` with the process
// id, facility daemon. `ident` must outlive the object; one per process.
class SyslogWriter final : public LogWriter {
 public:
  explicit SyslogWriter(const char* ident);
  ~SyslogWriter() override;
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  void Write(int priority, const std::string& line) override;
};

// The service's message and service-text sink. A service text is cut to 1024
// bytes (never inside a character) and written at LOG_INFO, or LOG_ERR when fatal; a message box
// becomes "caption: text" at LOG_INFO and answers OK. Control characters are
// replaced. With `echo`, every line is also printed to standard error.
// Thread-safe; `writer` must outlive the sink.
class JournalSink final : public platform::MessageSink, public platform::ServiceTextSink {
 public:
  JournalSink(LogWriter& writer, bool echo);
  JournalSink(const JournalSink&) = delete;
  JournalSink& operator=(const JournalSink&) = delete;

  int Show(const std::string& caption, const std::string& text, int boxType,
           int autoCloseSeconds) override;
  void Post(const std::string& text, bool fatal) override;

 private:
  void Line(int priority, const std::string& line);

  LogWriter& writer_;
  const bool echo_;
  std::mutex echoMutex_;  // keeps echoed lines whole on standard error
};

// True when standard error is the journal's stream (systemd's JOURNAL_STREAM
// names its device and inode), so an echo would log every line twice.
bool StderrIsJournal();
