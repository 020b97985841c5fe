/*
 * Owns one serial device shared by a reader thread and a writer thread, and runs its lifecycle.
 * Open closes any earlier device, opens and purges the new one, then Setup applies the line
 * settings and starts both threads. Close asks both threads to stop before cancelling the device's
 * waits, then joins each for a bounded time. Because the device is held by shared pointer, it
 * lives on in any thread left running. Read and Write only forward to the reader's buffer and the
 * writer's queue.
 */
#include "CentralStation/Automation/TSIOCommPort.h"

#include <cerrno>

#include "foundation/MessageHelpers.h"
#include "foundation/Trace.h"

namespace {

constexpr char16_t kSerialPortErrorCaption[] = u"Serial Port Error";

// Text for the user's message; any result other than the two named ones gets the generic line.
const char16_t* OpenFailureText(platform::SerialOpenResult result) {
  switch (result) {
    case platform::SerialOpenResult::kNotFound:
      return u"Serial port is disabled or does not exist";
    case platform::SerialOpenResult::kInUse:
      return u"Serial port already in use by another application";
    default:
      return u"Error opening port.";
  }
}

// The same wording as OpenFailureText with the caption in front, as narrow text for the trace.
const char* OpenFailureTrace(platform::SerialOpenResult result) {
  switch (result) {
    case platform::SerialOpenResult::kNotFound:
      return "Serial Port Error: Serial port is disabled or does not exist";
    case platform::SerialOpenResult::kInUse:
      return "Serial Port Error: Serial port already in use by another application";
    default:
      return "Serial Port Error: Error opening port.";
  }
}

}  // namespace

TSIOCommPort::TSIOCommPort(std::shared_ptr<platform::Event> rxEvent)
    : rxEvent_(std::move(rxEvent)) {}

TSIOCommPort::~TSIOCommPort() { Close(); }

bool TSIOCommPort::Open(int comPort, int baud) {
  Close();
  auto port = std::make_shared<platform::SerialPort>();
  const platform::SerialOpenResult result = port->Open(platform::SerialDevicePath(comPort));
  if (result != platform::SerialOpenResult::kOk) {
    // errno is passed on as left by the failed open, so the trace carries the device's error code.
    TracePrintf(static_cast<unsigned long>(errno), "%s (COM%d)", OpenFailureTrace(result), comPort);
    DisplayTimedMessageW(kSerialPortErrorCaption, OpenFailureText(result));
    return false;
  }
  // port_ is set before Setup, so after a failed Setup the device is still held for Close or the
  // destructor to release.
  port_ = std::move(port);
  port_->Purge();
  return Setup(comPort, baud);
}

bool TSIOCommPort::Setup(int comPort, int baud) {
  if (!port_->Configure(baud)) {
    TracePrintf(static_cast<unsigned long>(errno), "Serial port COM%d: line settings at %d baud refused",
                comPort, baud);
    return false;
  }
  // Each thread object gets its own share of port_ and the receive event.
  reader_ = std::make_unique<TSIORead>(port_, rxEvent_);
  writer_ = std::make_unique<TSIOWrite>(port_);
  // If the reader starts and the writer does not, the reader keeps running until Close, and Open
  // still returns false.
  if (!reader_->Start() || !writer_->Start()) {
    TracePrintf(0, "Serial port COM%d: reader or writer thread not started", comPort);
    return false;
  }
  // Traces the speed read back from the device rather than the requested baud.
  TracePrintf(0, "Serial port COM%d open at %d baud", comPort, port_->OutputSpeed());
  return true;
}

bool TSIOCommPort::Close() {
  if (port_ == nullptr) return true;
  // Both threads are asked first, so cancelling the port's waits cannot leave
  // one of them looping on a cancelled port.
  if (reader_ != nullptr) reader_->RequestStop();
  if (writer_ != nullptr) writer_->RequestStop();
  port_->Cancel();
  bool ended = true;
  if (reader_ != nullptr && !reader_->Stop(kThreadJoinLimitMs)) ended = false;
  if (writer_ != nullptr && !writer_->Stop(kThreadJoinLimitMs)) ended = false;
  if (!ended) TracePrintf(0, "Serial port thread did not stop; left running");
  reader_.reset();
  writer_.reset();
  // The device closes when its last user lets go: now, or when a thread that
  // was left running ends.
  port_.reset();
  return ended;
}

bool TSIOCommPort::Write(const char* bytes, std::size_t length) {
  // writer_ is null when Setup stopped before creating it, for example when the line settings were
  // refused.
  return IsOpen() && writer_ != nullptr && writer_->Write(bytes, length);
}

std::string TSIOCommPort::Read() { return reader_ != nullptr ? reader_->TakeText() : std::string(); }

std::size_t TSIOCommPort::BytesAvailable() const {
  return reader_ != nullptr ? reader_->BytesAvailable() : 0;
}
