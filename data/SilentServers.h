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
// one. While the others refuse (a standby not yet promoted), a silent
// server is tried again only once every kRetryAfter, by one connect of
// the process: the others fail at once instead of each waiting out its
// time-out, and the first connect after the standby takes writes gets in.
// A silent server found answering again (at such a try) is tried in its
// own order again. Used from any thread.
class SilentServers {
 public:
  using Clock = std::chrono::steady_clock;
  // How long a server found silent is tried after the others.
  static constexpr std::chrono::minutes kWhile{5};
  // How often a server found silent is tried again meanwhile.
  static constexpr std::chrono::seconds kRetryAfter{10};

  void NoteSilent(const std::string& name, Clock::time_point now);
  // The server answered (let a connection in or refused it at once).
  void NoteAnswered(const std::string& name);
  // The indexes of `names` in the order to try them: those not found silent
  // within kWhile before `now` in their own order, then the others in
  // theirs.
  std::vector<std::size_t> Order(const std::vector<std::string>& names, Clock::time_point now) const;
  // Whether a connect tries the server now: it was not found silent within
  // kWhile, or it was last tried kRetryAfter ago or longer (this try is
  // then noted, so that the connects beside it do not try it too).
  bool TryNow(const std::string& name, Clock::time_point now);

 private:
  struct Silent {
    Clock::time_point foundAt;  // last found silent
    Clock::time_point triedAt;  // last tried
  };
  bool SilentAt(const Silent& silent, Clock::time_point now) const {
    return now - silent.foundAt < kWhile;
  }

  mutable std::mutex lock_;  // guards silent_
  std::map<std::string, Silent> silent_;
};
