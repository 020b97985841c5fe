#pragma once
#include <atomic>
#include <condition_variable>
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

namespace dbtest {

// A TCP relay on 127.0.0.1 in front of the test cluster's port: a data
// source through it reaches the real database. Down makes that database go
// away for this process only (new connections refused, open ones cut), as
// a stopped server would; Hang makes it a server that accepts and never
// answers (open connections cut, new ones held silent), as a server stuck
// or behind a dead route would; Silence makes it one that goes silent with
// its sessions open (open connections kept but nothing forwarded any more,
// what comes read and dropped; new ones held silent); Up brings it back on
// the same port.
// CutCallsOf makes one call fail while every other goes through: the
// connection that sends it is cut before it reaches the database.
class DatabaseRelay {
 public:
  explicit DatabaseRelay(int targetPort);
  ~DatabaseRelay();
  DatabaseRelay(const DatabaseRelay&) = delete;
  DatabaseRelay& operator=(const DatabaseRelay&) = delete;

  int Port() const { return port_; }
  // Each returns once the relay is in the state asked for; a held
  // connection is closed by any of them but Hang and Silence, an open one
  // by any of them but Silence.
  void Down();
  void Hang();
  void Silence();
  void Up();
  // From now on a connection whose client sends `text` (compared without
  // case, as a procedure's name in a call) is cut before those bytes go on,
  // as a server gone in mid-call would cut it; "" cuts none.
  void CutCallsOf(const std::string& text);
  // The connections held silent now (closed by their client or by a
  // change of state since).
  int HeldCount();
  // The connections it has accepted and joined to the database so far.
  int Connections() const { return connections_.load(); }
  // The connections it has accepted so far, those held silent too.
  int Accepted() const { return accepted_.load(); }

 private:
  enum class State { kUp, kDown, kHanging, kSilent };
  void Loop();
  void Apply(State state);
  void Accept();
  // Moves what one side has to the other; false at its end, on an error,
  // or when the bytes hold `cut` (unless it is "").
  static bool Forward(int from, int to, const std::string& cut);
  // Reads what one side has and drops it; false at its end or on an error.
  static bool Drop(int from);
  void Request(State state);

  const int targetPort_;
  int port_ = 0;
  platform::ListeningSocket listener_;
  // The loop's thread only.
  std::vector<std::pair<int, int>> pairs_;  // client, server
  std::vector<int> held_;                   // clients never answered
  platform::WakeFd wake_;
  std::mutex mutex_;  // guards wanted_, applied_, heldCount_, stop_, cut_
  std::condition_variable changed_;
  State wanted_ = State::kUp, applied_ = State::kUp;
  int heldCount_ = 0;
  bool stop_ = false;
  std::string cut_;
  std::atomic<int> connections_{0};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// The servers of a relay's data source: the relay alone, or the relay
// first and the cluster itself second, as a primary and its failover
// partner (the driver takes the first that lets it log in).
enum class RelayServers { kRelayAlone, kRelayThenCluster };

// A data source through a relay: writes an ODBC file of its own into
// `home`'s program folder and points ODBCINI at it until this goes: the
// cluster's data sources and one more, `relayDsn`, whose servers `servers`
// says, with `extraLines` (each "Key=value\n"; a first "pqopt=" line joins
// the data source's own libpq options) in its section. Relay() is null when
// the cluster's data source or port cannot be found. Use one name a test:
// the driver manager keeps what it read of a data source for a while.
class RelayDataSource {
 public:
  RelayDataSource(const char* relayDsn, const ClusterLogin& login, const testsupport::TempHome& home,
                  const std::string& extraLines = "",
                  RelayServers servers = RelayServers::kRelayAlone);
  ~RelayDataSource();
  RelayDataSource(const RelayDataSource&) = delete;
  RelayDataSource& operator=(const RelayDataSource&) = delete;

  DatabaseRelay* Relay() const { return relay_.get(); }
  // The cluster's login with the relay's data source.
  const ClusterLogin& Login() const { return login_; }

 private:
  const std::string savedOdbcIni_;
  ClusterLogin login_;
  std::unique_ptr<DatabaseRelay> relay_;
};

}  // namespace dbtest
