#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ListeningSocket.h"
#include "platform/WakeFd.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/TempHome.h"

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
  // The connections it has accepted and joined to the database so far.
  int Connections() const { return connections_.load(); }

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
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Puts ODBCINI back as it was when it goes.
struct OdbcIniGuard {
  const std::string saved = std::getenv("ODBCINI") != nullptr ? std::getenv("ODBCINI") : "";
  ~OdbcIniGuard() { ::setenv("ODBCINI", saved.c_str(), 1); }
};

// The test cluster behind a relay of its own: ODBCINI points, until this
// goes, at an ODBC file in the program folder of `home` with the cluster's
// data sources and one more, `relayDsn`, whose port is the relay's, with
// each line of `extra` added to it; `login` is the cluster's login on
// that data source. Without the cluster's data source nothing is made
// (`relay` stays null).
struct RelayedCluster {
  RelayedCluster(const char* relayDsn, const dbtest::ClusterLogin& cluster,
                 const testsupport::TempHome& home, const std::string& extra = "");
  OdbcIniGuard odbcIni;
  std::unique_ptr<DatabaseRelay> relay;
  dbtest::ClusterLogin login;
};

}  // namespace healthtest
