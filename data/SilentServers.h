#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The servers found silent lately (a connect to one waited out its login
// time-out: its host gone, its packets dropped), by name ("host:port"), so
// that new connections try the other servers of their data source first
// for a while and reach a failover partner without waiting on the silent
// one. A silent server is still tried, after the others: it is found
// answering again as soon as it does. Used from any thread.
class SilentServers {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a server found silent is tried after the others.
  static constexpr std::chrono::minutes kWhile{5};

  void NoteSilent(const std::string &name, Clock::time_point now);
  // The server answered (let a connection in or refused it at once).
  void NoteAnswered(const std::string &name);
  // The indexes of `names` in the order to try them: those not found silent
  // within kWhile before `now` in their own order, then the others in
  // theirs.
  std::vector<std::size_t> Order(const std::vector<std::string> &names,
                                 Clock::time_point now) const;

 private:
  mutable std::mutex lock_;  // guards silentAt_
  std::map<std::string, Clock::time_point> silentAt_;
};
