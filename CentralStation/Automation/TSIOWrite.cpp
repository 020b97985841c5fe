/*
 * Runs the serial writer thread over a queue shared with callers. Write appends a block under the
 * staging mutex and sets dataWaiting. The thread wakes on that event or on its stop event, then
 * drains blocks one at a time, sending each whole outside the lock. queuedBytes tracks the queued
 * total so that Write can refuse blocks that would go past kStagingSize.
 */
#include "CentralStation/Automation/TSIOWrite.h"

#include <cerrno>

#include "foundation/Trace.h"

TSIOWrite::TSIOWrite(std::shared_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

TSIOWrite::~TSIOWrite() { Stop(5000); }

bool TSIOWrite::Start() {
  return thread_.Start("TSIO Write", [port = port_, staging = staging_](
                                         platform::StoppableThread::Control& control) {
    while (!control.StopRequested()) {
      // After waking, the inner loop empties the whole queue, so several queued writes need only
      // one wake-up.
      platform::WaitAny({&staging->dataWaiting, &control.WakeEvent()}, platform::kInfinite);
      for (;;) {
        // The stop is checked before each block, so a stop ends the drain even with blocks left.
        if (control.StopRequested()) return;
        std::string block;
        {
          std::lock_guard<std::mutex> lock(staging->stagingMutex);
          if (staging->writes.empty()) break;
          block.swap(staging->writes.front());
          staging->writes.pop_front();
          // Keeps queuedBytes equal to the sum of the blocks still queued.
          staging->queuedBytes -= block.size();
        }
        if (!port->WriteAll(block.data(), block.size())) {
          // ECANCELED comes from a stop cancelling the port's waits. Any other failure drops only
          // that block, and the loop goes on with the next.
          if (errno == ECANCELED) return;
          TracePrintf(static_cast<unsigned long>(errno), "Serial port write failed, %zu bytes dropped",
                      block.size());
        }
      }
    }
  });
}

void TSIOWrite::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(staging_->stagingMutex);
    // Clearing before the stop request means a thread still draining finds the queue empty.
    staging_->writes.clear();
    staging_->queuedBytes = 0;
  }
  thread_.RequestStop();
}

bool TSIOWrite::Stop(int joinLimitMs) {
  RequestStop();
  port_->Cancel();
  return thread_.Stop(joinLimitMs);
}

bool TSIOWrite::Write(const char* bytes, std::size_t length) {
  if (length > kWriteSize) return false;
  if (length == 0) return true;
  {
    std::lock_guard<std::mutex> lock(staging_->stagingMutex);
    // Written as a subtraction so queuedBytes + length cannot overflow; queuedBytes never exceeds
    // kStagingSize. For example, with 1900 bytes queued there is room for 148, so a 200-byte write
    // is refused.
    if (kStagingSize - staging_->queuedBytes < length) return false;
    staging_->writes.emplace_back(bytes, length);
    staging_->queuedBytes += length;
  }
  staging_->dataWaiting.Set();
  return true;
}
