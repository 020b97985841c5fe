/*
 * Keeps the single process-wide serial automation port and runs opening, closing, writing and
 * reading it under one mutex. OpenSerialPort replaces any existing port with a new TSIOCommPort
 * and keeps it only when it opens. The other calls report or skip when no open port is held.
 * WriteSerialPort's failure message is shown only after the lock is released.
 */
#include "CentralStation/Automation/SerialAutomationPort.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "CentralStation/Automation/TSIOCommPort.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "foundation/MessageHelpers.h"

namespace {

// The port lock guards gpSerialPort and every call on it.
std::mutex gSerialPortMutex;
std::unique_ptr<TSIOCommPort> gpSerialPort;

}  // namespace

int OpenSerialPort(int baud, int comPort, std::shared_ptr<platform::Event> rxEvent) {
  if (baud < kSerialMinBaud || baud > kSerialMaxBaud) baud = kSerialFallbackBaud;
  std::lock_guard<std::mutex> lock(gSerialPortMutex);
  // The old port is destroyed, and its threads stopped, before the new device is opened, so
  // reopening the same COM port does not find it still held.
  gpSerialPort.reset();
  auto port = std::make_unique<TSIOCommPort>(std::move(rxEvent));
  if (!port->Open(comPort, baud)) return kStartSerialPort;  // port's destructor closes it
  gpSerialPort = std::move(port);
  return 0;
}

void CloseSerialPort() {
  std::lock_guard<std::mutex> lock(gSerialPortMutex);
  gpSerialPort.reset();
}

int WriteSerialPort(const char* bytes, std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(gSerialPortMutex);
    if (gpSerialPort == nullptr) return kSerialWriteNoPort;
    if (!gpSerialPort->IsOpen()) return kSerialWriteNotOpen;
    if (gpSerialPort->Write(bytes, length)) return 0;
  }
  DisplayTimedMessageW(u"Serial Port Error", u"Unable to write to serial port");
  return kSerialWriteFailed;
}

void ReadSerialReply(char (&out)[kSerialReplySize]) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(gSerialPortMutex);
    if (gpSerialPort == nullptr || !gpSerialPort->IsOpen()) return;
    text = gpSerialPort->Read();
  }
  if (text.empty()) return;
  // Copies at most three bytes: a received "ACK\r\n" of 5 bytes gives count 3, so out holds "ACK"
  // and the terminator.
  const std::size_t count = text.size() < kSerialReplySize - 1 ? text.size() : kSerialReplySize - 1;
  std::memcpy(out, text.data(), count);
  out[count] = '\0';
}
