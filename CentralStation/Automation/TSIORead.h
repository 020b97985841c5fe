#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/SerialPort.h"
#include "platform/StoppableThread.h"

// The serial port's reader: a thread that waits for input on the port,
// collects the received bytes in a text buffer and sets the receive event
// after each burst.
class TSIORead {
 public:
  // Most bytes the buffer holds; bytes arriving while it is full are dropped
  // (and traced) until the text is taken.
  static constexpr std::size_t kBufferLimit = 4096;

  // `port` must be open. The thread shares the port, the buffer and
  // `rxEvent`, so a thread that did not stop in time uses nothing freed.
  TSIORead(std::shared_ptr<platform::SerialPort> port, std::shared_ptr<platform::Event> rxEvent);
  // Stops the thread.
  ~TSIORead();
  TSIORead(const TSIORead&) = delete;
  TSIORead& operator=(const TSIORead&) = delete;

  // Starts the thread; false when it cannot be started or already runs.
  bool Start();
  // Asks the thread to end; it ends once the port's waits are cancelled.
  void RequestStop();
  // Asks the thread to end, cancels the port's waits and joins the thread
  // for at most joinLimitMs. Returns false when it was left running.
  bool Stop(int joinLimitMs);

  // Removes and returns everything received so far ("" when nothing).
  std::string TakeText();
  // How many received bytes wait to be taken.
  std::size_t BytesAvailable() const;

 private:
  // What the thread shares with this object; kept alive by the thread.
  struct Received {
    std::mutex bufferMutex;  // guards buffer
    std::string buffer;
  };

  std::shared_ptr<platform::SerialPort> port_;
  std::shared_ptr<platform::Event> rxEvent_;
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
  platform::StoppableThread thread_;
};
