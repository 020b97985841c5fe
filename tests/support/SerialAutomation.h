/*
 * A background thread reads the pseudo-terminal master and cuts the bytes into lines ending at CR.
 * It records each line with its arrival time under a mutex and answers with one 0x06 byte. Lines
 * and Count return snapshots to the test thread. The destructor stops and joins the thread, so the
 * PseudoTerminal must outlive this object.
 */
#pragma once
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/PseudoTerminal.h"

namespace testsupport {

// The serial automation at the far end of a pseudo-terminal: acknowledges
// every line (LF ... CR) the receiver sends and keeps it, without its LF
// and CR, with the time it arrived.
class SerialAutomation {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SerialAutomation(const PseudoTerminal& pty) : pty_(pty) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SerialAutomation() {
    stop_.store(true);
    thread_.join();
  }
  SerialAutomation(const SerialAutomation&) = delete;
  SerialAutomation& operator=(const SerialAutomation&) = delete;

  std::vector<std::pair<Clock::time_point, std::string>> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  void Run() {
    std::string pending;
    while (!stop_.load()) {
      pollfd p{pty_.Master(), POLLIN, 0};
      // The 50 ms poll bounds how long the destructor waits for the loop to notice stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(pty_.Master(), buffer, sizeof buffer);
      if (n <= 0) continue;
      const Clock::time_point arrived = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
        // The line starts after the last LF before the CR, so bytes before that LF are dropped,
        // and a CR with no LF before it gives an empty line; for example "x\nAB\r" records "AB".
        const std::size_t start = pending.rfind('\n', end);
        const std::string line =
            start == std::string::npos ? "" : pending.substr(start + 1, end - start - 1);
        pending.erase(0, end + 1);
        {
          std::lock_guard lock(mutex_);
          lines_.emplace_back(arrived, line);
        }
        pty_.Send("\x06");
      }
    }
  }

  const PseudoTerminal& pty_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards lines_
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  std::thread thread_;
};

}  // namespace testsupport
