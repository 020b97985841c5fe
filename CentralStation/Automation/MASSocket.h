#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/SteadyClock.h"

// Sends and closes of the TCP automation server. Every wait (a
// platform::WaitReady) also watches the server's wake-up descriptor (an
// eventfd that a stop makes readable), so a stop ends any wait at once.

// What SendInAttempts reports to its caller's trace.
struct SendTraces {
  std::function<void(int error)> retrying;             // the send would block
  std::function<void(int sent, int total)> partial;    // part of the data went out
};

// What SendInAttempts did with the data.
enum class SendResult {
  kDone,         // all of it went out
  kNotWritable,  // the last wait timed out, a stop woke it, or the socket cannot be waited on
  kFailed,       // a send failed; `error` holds its errno
};

// Sends data[length] on a non-blocking socket in attempts (MSG_NOSIGNAL):
// each sends what it can, and while something is left waits up to waitMs
// by `clock` (-1: no limit) for the socket to take more before the next. A negative
// wakeFd is not watched. After a wait that timed out the send is the last
// attempt; a stop that woke the wait, or a socket that cannot be waited
// on, ends it as not writable.
SendResult SendInAttempts(int socket, const std::uint8_t* data, int length, int waitMs,
                          int wakeFd, int& error, const SendTraces& traces,
                          platform::SteadyClock& clock = platform::RealSteadyClock());

// Looks at `socket` without sleeping, for up to `spin` by `clock` (on a
// manual clock: until the clock is moved past it): true as soon as it
// is readable (data, or the peer closed), false when it is not by then (or
// cannot be looked at). The automation client's answer to a line mostly
// comes within tens of microseconds, about what a sleep and the wake-up on
// the answer would cost on top of it; so the server looks for the answer
// this way before it waits.
bool ReadableWithin(int socket, std::chrono::microseconds spin,
                    const platform::SteadyClock& clock = platform::RealSteadyClock());

// Shuts a connection down both ways and closes it; sets `socket` to -1.
// Does nothing for -1.
void ShutdownAndClose(int& socket);

// A communicator connection taken out of an alarm record for one exchange:
// owns the descriptor and closes it (ShutdownAndClose) when destroyed unless
// it was closed or released before. `closed` is called once whenever the
// connection is closed through this object.
class HeldConnection {
 public:
  HeldConnection() = default;
  ~HeldConnection() { Close(); }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  // Takes `socket` (-1: none) and the call to make when it is closed;
  // closes a connection held before.
  void Take(int socket, std::function<void()> closed);
  int Get() const { return socket_; }
  bool Holds() const { return socket_ >= 0; }
  // Shut down both ways and closed.
  void Close();
  // Closed without a shutdown (an abortive close when SO_LINGER is 0 s).
  void CloseAtOnce();

 private:
  void Closed();
  int socket_ = -1;
  std::function<void()> closed_;
};
