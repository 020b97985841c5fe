#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/StoppableThread.h"

// A size-capped text log ("UserAdmin.log" is one). Each line is
// "MM/DD/YYYY hh:mm:ss text\r\n" with the local time of the Write call; the
// disk work runs on the log's own worker thread, so callers never wait for
// the disk. When the file has grown past the maximum size, the newest
// (maximum size / 2) bytes are kept before the next line is appended.
//
// Every TLogFile naming the same file shares one lock for that path, and the
// file is held under flock while one line is written, so logs of one file in
// this or another process never interleave inside a line.
class TLogFile {
 public:
  // maximumSize below 1000 counts as 1000. The file is folderPrefix + name
  // (a null prefix counts as empty: the name is then relative to the current
  // folder); a null name or one of 128 characters or more leaves the log
  // without a file, and nothing is ever written. `clock` must outlive the
  // object.
  TLogFile(const char* name, unsigned maximumSize, const char* folderPrefix,
           const platform::Clock& clock = platform::SystemClock());
  // Stops taking lines, then waits for the worker to write every line that
  // was queued (up to a bounded join; a worker still busy after it is left to
  // finish on its own).
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Queues one line (its own copy). Texts are cut to 1023 bytes without
  // splitting a UTF-8 character; a text of 1006 bytes or more is not
  // written. Control characters become '?'. Nothing is queued while closing.
  // Always returns 0.
  int Write(const char* text);
  // The same for a UTF-16 text (limits in UTF-16 units); the line is written
  // in UTF-8, at most 1024 bytes before its line end, never split inside a
  // character.
  void WriteW(const char16_t* text);

  // While set, Write and WriteW queue nothing; lines already queued are still
  // written.
  void SetClosing(bool closing) { closing_.store(closing); }

 private:
  struct Writer;  // the worker's state, shared with the worker thread

  void Queue(std::string line);

  const platform::Clock& clock_;
  std::atomic<bool> closing_{false};
  std::shared_ptr<Writer> writer_;  // null when the log has no file
  platform::StoppableThread worker_;
};
