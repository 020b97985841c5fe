#pragma once
#include <cstddef>
#include <string>

namespace platform {

// The device of serial port COMn: "$ZARNPC_HOME/dev/COMn" when that entry
// exists (a link to any device, or a test's pseudo-terminal), otherwise
// "/dev/ttyS{n-1}". Returns "" for a port number below 1.
std::string SerialDevicePath(int comPort);

// How an open failed.
enum class SerialOpenResult {
  kOk,
  kNotFound,  // no such device (ENOENT, ENODEV, ENXIO)
  kInUse,     // another opener holds it (EBUSY, or its lock is taken)
  kFailed,    // anything else, including a file that is not a terminal
};

// One serial device, opened exclusively, in raw mode. The descriptor is owned
// and closed by Close or the destructor.
//
// Threads: Read and WriteAll may run at the same time on two threads (the
// reader and the writer); Cancel may be called from any thread. Open,
// Configure, Purge and Close must not overlap any other call.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens `path` for reading and writing without making it the controlling
  // terminal, non-blocking, exclusive (TIOCEXCL and an flock that a second
  // opener cannot take). An open port is closed first. On failure the port
  // stays closed and errno tells the cause.
  SerialOpenResult Open(const std::string& path);

  // Applies the line settings: raw, 8 data bits, no parity, two stop bits,
  // receiver on, modem lines ignored, no hardware or XON/XOFF flow control,
  // reads that never wait in the driver; DTR and RTS are dropped where the
  // device has them. `baud` is the exact bit rate; rates without a standard
  // speed constant are set as a custom rate. Returns false (errno set) when
  // the port is closed or the device refuses a setting.
  bool Configure(int baud);

  // Discards unread input and unsent output.
  void Purge();

  // Ends every wait of Read and WriteAll, now and later, until the port is
  // closed. Used before joining the threads that wait on the port.
  void Cancel();

  bool IsOpen() const { return fd_ >= 0; }

  // The output speed in bits per second as the device holds it (a driver
  // may round a custom rate), or -1 when closed or unreadable.
  int OutputSpeed() const;

  // Closes the device. The threads using the port must have ended.
  void Close();

  // Waits up to timeoutMs (-1: no limit) for input, then reads at most
  // `size` bytes. Returns the count read, 0 after a time-out or Cancel, or
  // -1 (errno set) when the port is closed or the device failed or hung up
  // (a pseudo-terminal whose far end closed, a removed adapter).
  long Read(char* buffer, std::size_t size, int timeoutMs);

  // Writes all `size` bytes, waiting for room in the driver. Returns false
  // when the port is closed or the device failed (errno set) or Cancel ended the wait (errno
  // ECANCELED); part of the bytes may have been sent then.
  bool WriteAll(const char* data, std::size_t size);

 private:
  int fd_ = -1;
  int cancelFd_ = -1;  // eventfd, readable once Cancel was called
};

}  // namespace platform
