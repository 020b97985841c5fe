#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/InstanceSlot.h"

// Where the live copy of each trace line goes (the trace window). The line is
// "MM/DD/YYYY hh:mm:ss.mmm " and at most 103 bytes of the trace line, at most
// 127 bytes in all. TraceText is called with the trace's sink lock held: it
// must return quickly (hand the text to its own thread) and must not call
// back into clsTrace.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void TraceText(const std::string& windowLine) = 0;
};

// The process-wide trace. Each line is appended to "PCZarnTRC.log" in the
// program folder (one open, append and close per line; mode 0640), which is
// renamed aside once it reaches 2,000,000 bytes, keeping the newest
// rotated pieces only (foundation/TraceRotation.h), and copied to the
// registered sink. Safe to call from any thread.
//
// Locks: fileMutex_ guards the trace file (rotation and append); sinkMutex_
// guards sink_ and is held while the sink is called. They are never held
// together.
class clsTrace {
 public:
  // Registers this object in gpTrace when gpTrace is empty. Both switches
  // start off. `clock` must outlive the object.
  explicit clsTrace(const platform::Clock& clock = platform::SystemClock());
  // Empties gpTrace when it holds this object.
  ~clsTrace();
  clsTrace(const clsTrace&) = delete;
  clsTrace& operator=(const clsTrace&) = delete;

  // The master switch; callers test it before formatting a line.
  bool IsEnabled() const { return enabled_.load(); }

  // Writes one line (nothing while disabled): "ErrNo:%lu text" when
  // errorNumber is not 0, else the text, at most 127 bytes, control
  // characters replaced by '?', never cut inside a UTF-8 character. The file
  // gets the first 100 bytes of it (while file trace is on), the sink the
  // first 103; when the file cannot be opened the sink gets
  // "fopen failed, errno = N" instead. A null text counts as empty.
  void Write(unsigned long errorNumber, const char* text);

  void SetFileTrace(bool on) { fileTrace_.store(on); }
  void SetEnabled(bool on) { enabled_.store(on); }

  // Removes the current sink; when `on`, registers `sink` and sets enabled to
  // (sink is not null or file trace is on), otherwise sets enabled to the
  // file-trace switch. Returns the new enabled switch. Once it returns, the
  // old sink is never called again; a registered sink must stay alive until
  // it is removed.
  bool SetWindow(bool on, TraceSink* sink);

 private:
  // Rotates and appends; returns 0, or the errno of a failed open.
  int AppendToFile(const std::string& line, const platform::LocalTime& time);

  const platform::Clock& clock_;
  std::atomic<bool> fileTrace_{false};
  std::atomic<bool> enabled_{false};
  std::mutex fileMutex_;
  std::mutex sinkMutex_;
  TraceSink* sink_ = nullptr;
};

// The process's trace, created by engine start and deleted by engine delete;
// null outside that span.
extern platform::InstanceSlot<clsTrace> gpTrace;

// Formats a trace line and writes it through gpTrace; does nothing when there
// is no gpTrace or it is disabled. The formatted text is bounded (the line
// keeps at most 127 bytes anyway).
void TracePrintf(unsigned long errorNumber, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
