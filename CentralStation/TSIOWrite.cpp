/*
 * Serial-port writer that queues caller bytes in a shared staging buffer and drains them to the
 * port on one background thread. Write appends under stagingMutex and sets dataWaiting. The thread
 * wakes on that event or on the stop wake event, copies out up to kWriteSize bytes under the lock,
 * then writes them with the lock released, so callers of Write never wait on the port. Stop clears
 * the queue, requests the stop and cancels the port so a blocked write returns, then joins within
 * the limit.
 */
#include "CentralStation/TSIOWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/Trace.h"

TSIOWrite::TSIOWrite(std::shared_ptr<platform::SerialPort> port) : port_(std::move(port)) {}

TSIOWrite::~TSIOWrite() { Stop(5000); }

bool TSIOWrite::Start() {
  // The lambda captures copies of port_ and staging_, so the thread reaches the port and the queue
  // through its own handles rather than through this object.
  return thread_.Start([port = port_, staging = staging_](platform::StoppableThread::Control& control) {
    char block[kWriteSize];
    while (!control.StopRequested()) {
      platform::WaitAny({&staging->dataWaiting, &control.WakeEvent()}, platform::kInfinite);
      // Drains until the queue is empty before waiting again, so one Set of dataWaiting covers any
      // number of Write calls made before the thread woke.
      for (;;) {
        if (control.StopRequested()) return;
        std::size_t count = 0;
        {
          std::lock_guard<std::mutex> lock(staging->stagingMutex);
          count = std::min(staging->bytes.size(), kWriteSize);
          std::memcpy(block, staging->bytes.data(), count);
          staging->bytes.erase(0, count);
        }
        if (count == 0) break;
        if (!port->WriteAll(block, count)) {
          // ECANCELED comes from the Cancel in Stop and ends the thread. Any other error drops
          // only this block, and the loop goes on with the rest.
          if (errno == ECANCELED) return;
          TracePrintf(static_cast<unsigned long>(errno), "Serial port write failed, %zu bytes dropped",
                      count);
        }
      }
    }
  });
}

void TSIOWrite::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(staging_->stagingMutex);
    staging_->bytes.clear();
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
    // All or nothing: a write that does not fit the room left in staging is refused whole, and no
    // partial append is made.
    if (kStagingSize - staging_->bytes.size() < length) return false;
    staging_->bytes.append(bytes, length);
  }
  staging_->dataWaiting.Set();
  return true;
}
