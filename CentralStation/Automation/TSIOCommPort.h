#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "CentralStation/Automation/TSIORead.h"
#include "CentralStation/Automation/TSIOWrite.h"
#include "platform/Event.h"
#include "platform/SerialPort.h"

// The automation's serial port: the device (COMn, see
// platform::SerialDevicePath) with the fixed line settings (raw, 8 data bits,
// no parity, two stop bits, no flow control, DTR and RTS off) and its reader
// and writer threads.
//
// Calls must not overlap; the serial functions (SerialAutomationPort.h)
// serialise them under their port lock. Close must not be called from the
// reader or writer thread.
class TSIOCommPort {
 public:
  // How long Close waits for each thread to end.
  static constexpr int kThreadJoinLimitMs = 2000;

  // `rxEvent` is set by the reader whenever bytes arrive; the reader shares
  // it.
  explicit TSIOCommPort(std::shared_ptr<platform::Event> rxEvent);
  // Closes the port.
  ~TSIOCommPort();
  TSIOCommPort(const TSIOCommPort&) = delete;
  TSIOCommPort& operator=(const TSIOCommPort&) = delete;

  // Opens COM port `comPort` at `baud` bits per second, closing an open port
  // first: discards what the device held, applies the line settings and
  // starts the reader and writer. When the device cannot be opened it shows
  // the reason as a timed message ("Serial Port Error" and "Serial port is
  // disabled or does not exist", "Serial port already in use by another
  // application" or "Error opening port.") and returns false; when the
  // settings or threads fail it traces why and returns false, the port left
  // open for Close.
  bool Open(int comPort, int baud);

  // Stops and joins both threads, dropping unsent bytes, and closes the
  // device. Returns false when a thread did not end within
  // kThreadJoinLimitMs (it is left running with the device it uses, which is
  // then closed when it ends).
  bool Close();

  // Hands `length` bytes to the writer (see TSIOWrite::Write). Returns false
  // when the port is not open or the writer refuses them.
  bool Write(const char* bytes, std::size_t length);

  // Removes and returns everything the reader received ("" when nothing or
  // not open).
  std::string Read();
  // How many received bytes wait to be read.
  std::size_t BytesAvailable() const;

  bool IsOpen() const { return port_ != nullptr && port_->IsOpen(); }

 private:
  bool Setup(int comPort, int baud);

  std::shared_ptr<platform::Event> rxEvent_;
  std::shared_ptr<platform::SerialPort> port_;
  std::unique_ptr<TSIORead> reader_;
  std::unique_ptr<TSIOWrite> writer_;
};
