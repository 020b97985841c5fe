#pragma once
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/StoppableThread.h"

// The serial port's writer: callers queue writes of at most kWriteSize bytes
// in a staging buffer of kStagingSize bytes, and a thread sends them to the
// port whole, one at a time, in the order they were queued. A write never
// replaces bytes not yet sent.
class TSIOWrite {
 public:
  static constexpr std::size_t kStagingSize = 2048;  // bytes waiting at most
  static constexpr std::size_t kWriteSize = 256;     // largest single write

  // `port` must be open.
  explicit TSIOWrite(std::shared_ptr<platform::SerialPort> port);
  // Stops the thread.
  ~TSIOWrite();
  TSIOWrite(const TSIOWrite&) = delete;
  TSIOWrite& operator=(const TSIOWrite&) = delete;

  // Starts the thread; false when it cannot be started or already runs.
  bool Start();
  // Drops the writes not yet taken by the thread and asks it to end; a write
  // in progress ends once the port's waits are cancelled.
  void RequestStop();
  // RequestStop, cancels the port's waits and joins the thread for at most
  // joinLimitMs. Returns false when it was left running.
  bool Stop(int joinLimitMs);

  // Queues `length` bytes behind those not yet sent and wakes the thread.
  // Returns false, queueing nothing, when length is above kWriteSize or the
  // staging buffer has no room for them. Failures of the device itself are
  // traced by the thread, not returned here.
  bool Write(const char* bytes, std::size_t length);

 private:
  // What the thread shares with this object; kept alive by the thread.
  struct Staging {
    std::mutex stagingMutex;      // guards writes and queuedBytes
    std::deque<std::string> writes;  // each at most kWriteSize
    std::size_t queuedBytes = 0;  // of all writes, at most kStagingSize
    platform::Event dataWaiting{false, false};
  };

  std::shared_ptr<platform::SerialPort> port_;
  std::shared_ptr<Staging> staging_ = std::make_shared<Staging>();
  platform::StoppableThread thread_;
};
