#pragma once

namespace platform {

// A wake-up descriptor: an eventfd that Set makes readable until Clear. A
// thread that puts Fd() in each of its polls returns from any wait at once
// when it is asked to stop.
//
// Threads: Set, IsSet, WaitFor and Fd may be called from any thread; Clear
// only while no thread waits for the wake-up (before a worker starts).
class WakeFd {
 public:
  // Makes the eventfd (non-blocking, close-on-exec). When none could be
  // made, Fd() is -1: poll ignores it, and nothing wakes the waits.
  WakeFd();
  ~WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  // The descriptor to poll for POLLIN; -1 when invalid.
  int Fd() const { return fd_; }

  // Makes the descriptor readable; it stays so until Clear.
  void Set();
  // Makes it unreadable again.
  void Clear();
  // True while set.
  bool IsSet() const;
  // Waits up to timeoutMs (-1: no limit) for Set. Returns true when set,
  // false after the time-out or a failed wait. Invalid: sleeps timeoutMs
  // and returns false.
  bool WaitFor(int timeoutMs) const;

 private:
  int fd_ = -1;
};

}  // namespace platform
