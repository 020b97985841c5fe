/*
 * Runs the serial reader thread. It blocks in the port's read, appends what arrives to a buffer
 * capped at kBufferLimit and sets the receive event. On the caller's side, TakeText and
 * BytesAvailable work on the same buffer under its mutex. The thread captures its own shared
 * pointers to the port, buffer and event, so it never touches this object. Stop needs both the
 * stop request and the port's cancel, because the thread only checks for a stop between reads.
 */
#include "CentralStation/Automation/TSIORead.h"

#include <cerrno>

#include "foundation/Trace.h"

namespace {

// Largest single read from the device.
constexpr std::size_t kReadChunk = 256;

}  // namespace

TSIORead::TSIORead(std::shared_ptr<platform::SerialPort> port,
                   std::shared_ptr<platform::Event> rxEvent)
    : port_(std::move(port)), rxEvent_(std::move(rxEvent)) {}

TSIORead::~TSIORead() { Stop(5000); }

bool TSIORead::Start() {
  return thread_.Start("TSIO Read", [port = port_, received = received_, rxEvent = rxEvent_](
                                        platform::StoppableThread::Control& control) {
    char chunk[kReadChunk];
    while (!control.StopRequested()) {
      // With kInfinite the read returns only on data, failure or the port's Cancel.
      const long n = port->Read(chunk, sizeof chunk, platform::kInfinite);
      if (n < 0) {
        // A hung-up or failed device stays failed: stop reading rather than
        // spin on it. The automation's silence then fails the port upstream.
        TracePrintf(static_cast<unsigned long>(errno), "Serial port read failed, reader stopped");
        return;
      }
      // A read of no bytes goes back to the stop check without setting the event.
      if (n == 0) continue;
      std::size_t dropped = 0;
      {
        std::lock_guard<std::mutex> lock(received->bufferMutex);
        // The buffer only grows through this append and never past kBufferLimit, so room cannot
        // underflow. For example, with 4000 bytes buffered and 256 read, 96 are kept and 160
        // dropped.
        const std::size_t room = kBufferLimit - received->buffer.size();
        const std::size_t kept = static_cast<std::size_t>(n) < room ? static_cast<std::size_t>(n) : room;
        received->buffer.append(chunk, kept);
        dropped = static_cast<std::size_t>(n) - kept;
      }
      if (dropped > 0) TracePrintf(0, "Serial port receive buffer full, %zu bytes dropped", dropped);
      // The event is set even when everything was dropped, so the dispatcher still takes the full
      // buffer and frees room.
      rxEvent->Set();
    }
  });
}

void TSIORead::RequestStop() { thread_.RequestStop(); }

bool TSIORead::Stop(int joinLimitMs) {
  thread_.RequestStop();
  port_->Cancel();
  return thread_.Stop(joinLimitMs);
}

std::string TSIORead::TakeText() {
  std::lock_guard<std::mutex> lock(received_->bufferMutex);
  std::string text;
  // Swapping empties the buffer and holds the lock only for the swap rather than a copy.
  text.swap(received_->buffer);
  return text;
}

std::size_t TSIORead::BytesAvailable() const {
  std::lock_guard<std::mutex> lock(received_->bufferMutex);
  return received_->buffer.size();
}
