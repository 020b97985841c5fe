#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ListeningSocket.h"
#include "platform/WakeFd.h"

namespace healthtest {

// A TCP relay on 127.0.0.1 in front of the test cluster's port: a data
// source through it reaches the real database, and Down makes that
// database go away for this process only (new connections refused, open
// ones cut), as a stopped server would; Up brings it back on the same port.
class DatabaseRelay {
 public:
  explicit DatabaseRelay(int targetPort);
  ~DatabaseRelay();
  DatabaseRelay(const DatabaseRelay&) = delete;
  DatabaseRelay& operator=(const DatabaseRelay&) = delete;

  int Port() const { return port_; }
  // Each returns once the relay is in the state asked for.
  void Down();
  void Up();

 private:
  void Loop();
  void Apply(bool up);
  void Accept();
  // Moves what one side has to the other; false at its end or on an error.
  static bool Forward(int from, int to);
  void Request(bool up);

  const int targetPort_;
  int port_ = 0;
  platform::ListeningSocket listener_;
  std::vector<std::pair<int, int>> pairs_;  // client, server; the loop's thread only
  platform::WakeFd wake_;
  std::mutex mutex_;  // guards wanted_, applied_, stop_
  std::condition_variable changed_;
  bool wanted_ = true, applied_ = true, stop_ = false;
  std::thread thread_;
};

}  // namespace healthtest
