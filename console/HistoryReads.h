#pragma once
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "platform/StoppableThread.h"

// The alarm history's list threads. Every read runs on a thread of its own
// that this object owns: none is ever given up, so no read outlives what it
// was given. A read is handed a stop token and is expected to end soon once
// a stop is asked for. Used on one thread (the GUI thread).
class HistoryReads {
 public:
  using Read = std::function<void(std::stop_token)>;

  HistoryReads() = default;
  // Stops and joins every read (StopAll).
  ~HistoryReads();
  HistoryReads(const HistoryReads&) = delete;
  HistoryReads& operator=(const HistoryReads&) = delete;

  // Starts `read` on a new thread. Reads started before are asked to stop
  // (only a read the busy rule gave up on can still run then); those that
  // ended are joined. False, nothing started, when no thread could be made.
  bool Start(Read read);

  // Asks every read to stop and waits for each to end.
  void StopAll();

 private:
  std::vector<std::unique_ptr<platform::StoppableThread>> reads_;
};
