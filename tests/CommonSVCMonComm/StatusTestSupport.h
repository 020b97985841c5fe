/*
 * Test doubles and a client socket for the status-link tests. LinkHome sets up a temporary
 * configuration folder, creates a machine key and copies the pattern installation's status-link
 * entropy table. FakeLink and FakeEngine implement StatusNetworkLink and StatusEngine over atomics
 * and a mutex, so a server thread can call them while the test thread sets values and reads
 * counts. FakeEngine hands out its own FakeLink only while withLink is set. Peer is a blocking
 * loopback TCP client whose reads are bounded by poll time-outs.
 */
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommonSVCMonComm/CryptProtectSVCMON.h"
#include "CommonSVCMonComm/StatusEngine.h"
#include "platform/MachineProtect.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"

namespace statustest {

// A temporary configuration folder with a machine key of its own, and the
// pattern installation's entropy table.
class LinkHome {
 public:
  // The body runs after home_ and entropy_ are initialised. A failed key creation is recorded as a
  // test failure but does not stop construction.
  LinkHome() { EXPECT_TRUE(platform::CreateMachineKey()); }
  const CryptProtectSVCMON::EntropyTable& Entropy() const { return entropy_; }
  const std::string& Etc() const { return home_.Etc(); }

 private:
  testsupport::TempHome home_;
  CryptProtectSVCMON::EntropyTable entropy_ = testsupport::PatternInstallSettings().statusLinkEntropy;
};

// A network-service link that records what it is asked.
class FakeLink final : public StatusNetworkLink {
 public:
  int GetRegistered() override { return registered.load(); }
  int GetRegPending() override { return pending.load(); }
  int GetRegResult() override { return result.load(); }
  void SetRegResult(int r) override { result.store(r); }
  void SetRegistered(int r) override { registered.store(r); }
  void SetPIN(int p) override { pin.store(p); }
  void SendRegistration() override { ++registrations; }
  void SendTestAlarm() override { ++testAlarms; }

  // pin starts at -7 rather than 0, so a test can tell a SetPIN(0) call from no call at all.
  std::atomic<int> registered{0}, pending{0}, result{0}, pin{-7};
  std::atomic<int> registrations{0}, testAlarms{0};
};

// An engine of set values that records the actions asked of it.
class FakeEngine final : public StatusEngine {
 public:
  std::optional<StationStatus> Station() override {
    std::lock_guard lock(mutex);
    return station;
  }
  std::optional<AutomationStatus> Automation() override {
    std::lock_guard lock(mutex);
    return automation;
  }
  std::optional<ListenerStatus> Listeners() override {
    std::lock_guard lock(mutex);
    return listeners;
  }
  std::optional<int> SystemStatus() override {
    std::lock_guard lock(mutex);
    return system;
  }
  std::uint32_t LastGoodIP() override { return lastGoodIP.load(); }
  bool EngineStarted() override { return started.load(); }
  // exchange(false) makes the flag one-shot: the first call after a test sets it returns true, and
  // later calls return false until it is set again.
  bool TakeConfigDownload() override { return configDownload.exchange(false); }
  // The pointer is to the member link, so it lives as long as the engine. It is null while
  // withLink is false.
  StatusNetworkLink* NetworkLink() override { return withLink ? &link : nullptr; }

  void SendAutomationTestAlarm() override { ++automationTests; }
  void SetRecoveryMode(bool on) override { recovery.store(on ? 1 : 0); }
  void SetInstallCode(const std::string& code) override {
    std::lock_guard lock(mutex);
    installCodes.push_back(code);
  }
  void SubscriberStatusChange(const SubscriberStatusChangeRec& rec) override {
    std::lock_guard lock(mutex);
    changes.push_back(rec);
  }
  void RestartEngine(int pauseMs) override {
    // Counts the calls in progress and raises maxRestartsInside to at least that count. On
    // failure, compare_exchange_weak reloads seen, so the loop also ends once another thread has
    // stored a higher value. For example, two overlapping calls give inside 2, so the maximum
    // becomes 2.
    const int inside = ++restartsInside;
    int seen = maxRestartsInside.load();
    while (inside > seen && !maxRestartsInside.compare_exchange_weak(seen, inside)) {
    }
    // Sleeping keeps the call open for pauseMs, so overlapping calls show up in restartsInside.
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    --restartsInside;
    ++restarts;
  }
  void ConfigChangeAlarm(bool withLinkNumbers) override {
    // A true argument counts in configOnlyAlarms and a false one in configAlarms.
    ++(withLinkNumbers ? configOnlyAlarms : configAlarms);
  }

  std::mutex mutex;  // guards the optional values and the recorded lists
  std::optional<StationStatus> station;
  std::optional<AutomationStatus> automation;
  std::optional<ListenerStatus> listeners;
  std::optional<int> system;
  std::vector<std::string> installCodes;
  std::vector<SubscriberStatusChangeRec> changes;
  std::atomic<std::uint32_t> lastGoodIP{0};
  std::atomic<bool> started{false};
  std::atomic<bool> configDownload{false};
  bool withLink = false;
  FakeLink link;
  // recovery starts at -1, so "never called" differs from SetRecoveryMode(false), which stores 0.
  std::atomic<int> automationTests{0}, recovery{-1}, restarts{0}, restartsInside{0},
      maxRestartsInside{0}, configAlarms{0}, configOnlyAlarms{0};
};

// A plain blocking client socket on 127.0.0.1:port, closed at the end.
class Peer {
 public:
  explicit Peer(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connected_ is true only when connect returns 0.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { ::close(fd_); }
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Send(const std::string& bytes) const {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    // Because the ASSERT sits in a void helper, a failure returns from Send, not from the test.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What arrives until `count` bytes came or nothing more comes within
  // waitMs (or the server closes).
  std::string Receive(std::size_t count, int waitMs = 10000) const {
    std::string got;
    char chunk[1100];
    while (got.size() < count) {
      pollfd entry{fd_, POLLIN, 0};
      // The time-out restarts for each chunk, so the total wait can exceed waitMs while bytes keep
      // arriving. A time-out or a poll error ends the loop with what has arrived so far.
      if (::poll(&entry, 1, waitMs) <= 0) break;
      // Asking for at most the bytes still missing leaves anything past count unread in the
      // socket.
      const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, count - got.size()), 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server closed the connection within waitMs (no bytes
  // come, the end does).
  bool ClosedByServer(int waitMs = 10000) const {
    pollfd entry{fd_, POLLIN, 0};
    // A time-out or a poll error counts as not closed.
    if (::poll(&entry, 1, waitMs) <= 0) return false;
    char c;
    // Readable plus recv returning 0 (end of stream) or an error means closed. If a byte arrives
    // instead, it is consumed and the result is false.
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace statustest
