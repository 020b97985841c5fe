// service_load stream: a steady stream of alarms through a database stop
// (bench/db_restart). Each communicator is one registered subscriber that
// sends one alarm at a time at its own steady pace, so that together they
// offer RATE alarms a second, and sends an alarm it got no FULL
// acknowledgement for again at its next turn, as a communicator does (the
// protocol makes each send a message of its own).
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ReceiverRun.h"
#include "bench/ServiceLoad.h"

namespace serviceload {
namespace {

// Reporting windows are 10 s long; Phase also uses this length to decide whether a window lies
// wholly before the stop.
constexpr auto kWindow = std::chrono::seconds(10);
// How long a communicator waits for its answer before it tries again.
constexpr auto kAnswerWait = std::chrono::seconds(20);
// PrintTally stops waiting for automation lines once 30 s pass with no new line at all, even if
// some acknowledged alarms still have none.
constexpr auto kLinesQuiet = std::chrono::seconds(30);
// PrintTally stops polling the history once its total row count has stayed the same for 60 s.
constexpr auto kHistoryQuiet = std::chrono::seconds(60);

// One send of an alarm and what came of it.
struct Try {
  // A resend keeps the index of the alarm it repeats, so several tries can point at one Alarm.
  std::size_t alarm = 0;  // index into the communicator's alarms
  Clock::time_point start, end;
  bool answered = false;  // a reply came before the receiver closed
  bool acknowledged = false;
};

// One alarm as its communicator sends it, kept across resends: number is its sequence number in
// AlarmBody, and key is what ReadLines and HistoryCounts file its lines and rows under.
struct Alarm {
  std::uint16_t number = 0;
  std::string key;
  int tries = 0;
  int acknowledgedAt = 0;  // the try (from 1) that got the FULL acknowledgement, 0 none
};

// Each log is written only by its own communicator thread and read only after that thread is
// joined, so it needs no lock.
struct CommunicatorLog {
  std::vector<Alarm> alarms;
  std::vector<Try> tries;
};

// Turns the time left into whole milliseconds, truncating, so under 1 ms left counts as expired.
// Returns true only when poll reports the descriptor ready, which includes error and hang-up
// events.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd p{fd, events, 0};
  return left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

// Communicator `n` (subscriber n) from `first` on, one turn every
// `period`, until `end`.
void Communicate(int port, int n, const Ciphers& ciphers, Clock::time_point first,
                 Clock::duration period, Clock::time_point end, CommunicatorLog& log) {
  std::uint8_t mac[6];
  SubscriberMac(n, mac);
  const testcomm::Ids ids = SubscriberIds(n);
  // The same key choice as KeyData, so subscriber n's messages use the cipher the receiver holds
  // for its MAC.
  const Crypt* cipher = ciphers.own[static_cast<std::size_t>(n % kKeys)].get();
  // The seed mixes the process id and n, so runs and communicators start from different sequence
  // numbers; the 16-bit number then wraps freely.
  std::mt19937 random(static_cast<unsigned>(::getpid() * 131 + n));
  auto number = static_cast<std::uint16_t>(random());
  bool resend = false;
  for (Clock::time_point turn = first; turn < end;) {
    std::this_thread::sleep_until(turn);
    // A new alarm is made only after the previous one got a FULL acknowledgement; a resend reuses
    // its number and key, so the receiver sees the same alarm again.
    if (!resend) {
      log.alarms.push_back({number, testcomm::AlarmKey(ids.account, number), 0, 0});
      ++number;
    }
    // Safe to hold: nothing is pushed onto alarms for the rest of this turn.
    Alarm& alarm = log.alarms.back();
    Try t;
    t.alarm = log.alarms.size() - 1;
    t.start = Clock::now();
    const Bytes reply = ExchangeBy(port, testcomm::Request(testcomm::AlarmBody(ids, alarm.number), cipher, false, mac),
                                 t.start + kAnswerWait);
    t.end = Clock::now();
    t.answered = !reply.empty();
    t.acknowledged = testcomm::IsFullAck(testcomm::Parse(reply, cipher));
    ++alarm.tries;
    if (t.acknowledged) alarm.acknowledgedAt = alarm.tries;
    resend = !t.acknowledged;
    log.tries.push_back(t);
    // Keeps a steady pace but never starts before this exchange ended, so a slow reply delays the
    // next turn instead of causing a burst. For example, with a 2 s period and a 20 s timeout, the
    // next try starts as soon as the timeout ends.
    turn = std::max(turn + period, t.end);
  }
}

// Runs `command` and returns what it printed, one text a line.
std::vector<std::string> CommandLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  ::pclose(out);
  return lines;
}

// How often each alarm is in the history now: the history command prints
// one row a line, the account, a blank and the automation text.
std::map<std::string, int> HistoryCounts(const std::string& command) {
  std::map<std::string, int> counts;
  for (const std::string& row : CommandLines(command)) ++counts[testcomm::KeyOfLine("00 " + row)];
  return counts;
}

// A window counts as "before" only when it ends at or before the stop. For example, with the stop
// at 35 s, the 30 s window is "down", and so is any window that starts before the start command
// has returned.
const char* Phase(Clock::time_point from, Clock::time_point stopped, Clock::time_point started) {
  if (from + kWindow <= stopped) return "before";
  if (from < started) return "down";
  return "after";
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintWindows(const std::vector<CommunicatorLog>& logs,
                  const std::map<std::string, std::deque<long long>>& arrivals,
                  Clock::time_point start, Clock::time_point stopped, Clock::time_point started,
                  Clock::time_point end) {
  // Rounds up, so a 95 s run gives 10 windows, the last one 5 s long.
  const auto windows = static_cast<std::size_t>((end - start + kWindow - Clock::duration(1)) / kWindow);
  struct Window {
    long tries = 0, acknowledged = 0, refused = 0, noReply = 0, lines = 0;
    std::vector<double> latencies;
  };
  std::vector<Window> w(windows);
  // Clamps times before start to the first window and times at or after end to the last one.
  auto at = [&](Clock::time_point t) {
    return std::min(windows - 1, static_cast<std::size_t>(std::max(Clock::duration(0), t - start) / kWindow));
  };
  for (const CommunicatorLog& log : logs) {
    for (const Try& t : log.tries) {
      Window& window = w[at(t.start)];
      ++window.tries;
      if (t.acknowledged) {
        ++window.acknowledged;
        window.latencies.push_back(Ms(t.end - t.start));
      } else if (t.answered) {
        ++window.refused;
      } else {
        ++window.noReply;
      }
    }
  }
  // Lines are counted by their arrival time, not by their alarm's send time, and only for keys of
  // this run's alarms; every arrival counts, duplicates included.
  for (const CommunicatorLog& log : logs) {
    for (const Alarm& a : log.alarms) {
      const auto found = arrivals.find(a.key);
      if (found == arrivals.end()) continue;
      for (long long ns : found->second) {
        const Clock::time_point t{std::chrono::nanoseconds(ns)};
        if (t >= start && t < end) ++w[at(t)].lines;
      }
    }
  }
  std::printf("    %5s %-6s %6s %6s %7s %9s %9s %8s %8s %6s\n", "from", "db", "tries", "acked", "acked/s",
              "p50 ms", "p99 ms", "refused", "no reply", "lines");
  for (std::size_t i = 0; i < windows; ++i) {
    Window& window = w[i];
    const Clock::time_point from = start + kWindow * static_cast<int>(i);
    // The true length of each window, so that acked/s stays right for a short last window.
    const double length = std::chrono::duration<double>(std::min(end, from + kWindow) - from).count();
    std::printf("    %4lds %-6s %6ld %6ld %7.1f %9.1f %9.1f %8ld %8ld %6ld\n",
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(from - start).count()),
                Phase(from, stopped, started), window.tries, window.acknowledged,
                window.acknowledged / length,
                Percentile(window.latencies, 50), Percentile(window.latencies, 99), window.refused,
                window.noReply, window.lines);
  }
}

// What came of the tries sent after the stop: when the first and the last
// of them that got no FULL acknowledgement were sent, and when the first
// acknowledgement came, each in seconds from the stop.
void PrintAfterTheStop(const std::vector<CommunicatorLog>& logs, Clock::time_point stopped) {
  // Sentinels: firstMissed equal to none afterwards means no try after the stop went
  // unacknowledged.
  const Clock::time_point none = Clock::time_point::max();
  Clock::time_point firstMissed = none, lastMissed = Clock::time_point::min(), firstAcked = none;
  for (const CommunicatorLog& log : logs) {
    for (const Try& t : log.tries) {
      if (t.start < stopped) continue;
      if (t.acknowledged) {
        // An acknowledgement is timed by when it came back (end), but a miss by when it was sent
        // (start).
        firstAcked = std::min(firstAcked, t.end);
      } else {
        firstMissed = std::min(firstMissed, t.start);
        lastMissed = std::max(lastMissed, t.start);
      }
    }
  }
  if (firstMissed == none) {
    std::printf("    after the stop: every try acknowledged\n");
  } else {
    std::printf("    after the stop: tries not acknowledged sent from %.1f s to %.1f s\n",
                Ms(firstMissed - stopped) / 1000, Ms(lastMissed - stopped) / 1000);
  }
  if (firstAcked != none) {
    std::printf("    after the stop: the first acknowledgement at %.2f s\n", Ms(firstAcked - stopped) / 1000);
  }
}

// What came of the alarms first sent while the database was stopped (or
// held): how many, how many were acknowledged and, from each one's first
// try to its acknowledgement, p50/p99/max.
void PrintSentInTheStop(const std::vector<CommunicatorLog>& logs, Clock::time_point stopped,
                        Clock::time_point started) {
  long sent = 0;
  std::vector<double> waits;
  for (const CommunicatorLog& log : logs) {
    // The time of each alarm's first try, indexed the way Try::alarm indexes alarms.
    std::vector<Clock::time_point> first(log.alarms.size(), Clock::time_point::max());
    for (const Try& t : log.tries) first[t.alarm] = std::min(first[t.alarm], t.start);
    for (const Try& t : log.tries) {
      const Clock::time_point from = first[t.alarm];
      // Only alarms whose first try started from the stop up to the start command's return.
      if (from < stopped || from >= started) continue;
      // Counts each alarm once, at its first try.
      if (t.start == from) ++sent;
      // At most one try per alarm is acknowledged, because after an acknowledgement the
      // communicator moves on to a new alarm; so there is one wait per acknowledged alarm.
      if (t.acknowledged) waits.push_back(Ms(t.end - from));
    }
  }
  const double max = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
  std::printf("    first sent in the stop: %ld alarms, %zu acknowledged; first try to"
              " acknowledgement p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              sent, waits.size(), Percentile(waits, 50), Percentile(waits, 99), max);
}

// Waits until every acknowledged alarm is at the automation and in the
// history (or nothing new came for a while), then prints what became of
// the alarms.
void PrintTally(const std::vector<CommunicatorLog>& logs, const StreamPlan& plan,
                std::streamoff offset, std::map<std::string, std::deque<long long>>& arrivals,
                long& lines, const std::map<std::string, int>& historyBefore) {
  // The pointers stay valid because logs is not changed from here on.
  std::vector<const Alarm*> alarms;
  long tries = 0;
  for (const CommunicatorLog& log : logs) {
    for (const Alarm& a : log.alarms) alarms.push_back(&a);
    tries += static_cast<long>(log.tries.size());
  }
  const auto acknowledged = std::count_if(alarms.begin(), alarms.end(),
                                          [](const Alarm* a) { return a->acknowledgedAt > 0; });
  auto count = [](const std::map<std::string, int>& m, const std::string& key) {
    const auto found = m.find(key);
    return found == m.end() ? 0 : found->second;
  };
  // Alarms never acknowledged are left out: only acknowledged ones have to show up at least once
  // in the given count.
  auto settled = [&](const std::function<int(const std::string&)>& times) {
    return std::all_of(alarms.begin(), alarms.end(),
                       [&](const Alarm* a) { return a->acknowledgedAt == 0 || times(a->key) > 0; });
  };
  auto delivered = [&](const std::string& key) {
    const auto found = arrivals.find(key);
    return found == arrivals.end() ? 0 : static_cast<int>(found->second.size());
  };
  // Reads new lines every 500 s... every 500 ms; a new line from any alarm restarts the 30 s quiet
  // period.
  for (Clock::time_point lastNew = Clock::now(); !settled(delivered) && Clock::now() - lastNew < kLinesQuiet;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long before = lines;
    ReadLines(plan.lines, offset, arrivals, lines);
    if (lines != before) lastNew = Clock::now();
  }
  std::map<std::string, int> history;
  // Subtracts the rows that were already there before the run, so a key repeated from an earlier
  // run is not counted as stored.
  auto stored = [&](const std::string& key) { return count(history, key) - count(historyBefore, key); };
  std::size_t rows = 0;
  // The history is read at least once; the loop ends as soon as every acknowledged alarm has a
  // row, or after 60 s with no change in the total.
  for (Clock::time_point lastNew = Clock::now(); Clock::now() - lastNew < kHistoryQuiet;) {
    history = HistoryCounts(plan.historyCommand);
    std::size_t now = 0;
    for (const auto& [key, n] : history) now += static_cast<std::size_t>(n);
    if (now != rows) lastNew = Clock::now();
    rows = now;
    if (settled(stored)) break;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  long deliveredAcked = 0, deliveredUnacked = 0, storedAcked = 0, storedUnacked = 0;
  long twiceLines = 0, twiceHistory = 0, twiceLinesFirst = 0, twiceHistoryFirst = 0;
  long acknowledgedFirst = 0;
  for (const Alarm* a : alarms) {
    const int d = delivered(a->key), s = stored(a->key);
    // An alarm acknowledged at its first try was sent only once, so a second line or row for it
    // cannot come from a resend.
    const bool acked = a->acknowledgedAt > 0, first = a->acknowledgedAt == 1;
    acknowledgedFirst += first;
    (acked ? deliveredAcked : deliveredUnacked) += d > 0;
    (acked ? storedAcked : storedUnacked) += s > 0;
    twiceLines += d > 1;
    twiceHistory += s > 1;
    twiceLinesFirst += first && d > 1;
    twiceHistoryFirst += first && s > 1;
  }
  std::printf("    alarms: %zu sent in %ld tries, %ld acknowledged (%ld at the first try)\n",
              alarms.size(), tries, static_cast<long>(acknowledged), acknowledgedFirst);
  std::printf("    delivered: %ld of the acknowledged at the automation (and %ld never acknowledged)\n",
              deliveredAcked, deliveredUnacked);
  std::printf("    stored: %ld of the acknowledged in the history (and %ld never acknowledged)\n",
              storedAcked, storedUnacked);
  std::printf("    twice: %ld at the automation, %ld in the history; of them acknowledged at the first"
              " try: %ld and %ld\n",
              twiceLines, twiceHistory, twiceLinesFirst, twiceHistoryFirst);
  if (deliveredAcked < acknowledged) {
    std::printf("    %ld ACKNOWLEDGED ALARMS NOT AT THE AUTOMATION\n", static_cast<long>(acknowledged) - deliveredAcked);
  }
  if (storedAcked < acknowledged) {
    std::printf("    %ld ACKNOWLEDGED ALARMS NOT IN THE HISTORY\n", static_cast<long>(acknowledged) - storedAcked);
  }
  if (twiceLinesFirst + twiceHistoryFirst > 0) {
    std::printf("    ALARMS ACKNOWLEDGED AT ONCE CAME TWICE\n");
  }
}

}  // namespace

// Makes a non-blocking connect to loopback, waits until the socket is writable and checks
// SO_ERROR. A single send must take the whole request, otherwise nothing is returned. The reply is
// then read until the receiver closes the connection.
Bytes ExchangeBy(int port, const Bytes& request, Clock::time_point deadline) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bytes reply;
  int error = 0;
  socklen_t length = sizeof error;
  if ((::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) &&
      WaitFor(s, POLLOUT, deadline) && ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
      error == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::uint8_t buffer[2048];
    while (WaitFor(s, POLLIN, deadline)) {
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      // A spurious wakeup or an interrupted recv is retried until the deadline.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // Zero means an orderly close and a negative value means another error such as a reset;
      // either way, what arrived so far is returned, possibly nothing.
      if (n <= 0) {
        ::close(s);
        return reply;  // closed (or reset) by the receiver: its whole answer
      }
      reply.insert(reply.end(), buffer, buffer + n);
    }
    reply.clear();  // not closed in time: no answer
  }
  ::close(s);
  return reply;
}

int Stream(const StreamPlan& plan, const Ciphers& ciphers) {
  // Snapshot of the history before the run, so that stored counts only rows added during it.
  const std::map<std::string, int> historyBefore = HistoryCounts(plan.historyCommand);
  // Starts reading at the file's current end, so only this run's lines are read.
  std::streamoff offset = FileSize(plan.lines);
  std::vector<CommunicatorLog> logs(static_cast<std::size_t>(plan.clients));
  // Each communicator's period is clients/rate; for example, 50 clients at 100 a second send every
  // 0.5 s each, and the start offsets below spread them 10 ms apart.
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(plan.clients / plan.rate));
  const Clock::time_point start = Clock::now();
  const Clock::time_point end =
      start + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(plan.before + plan.down + plan.after));
  std::vector<std::thread> communicators;
  for (int n = 0; n < plan.clients; ++n) {
    communicators.emplace_back(Communicate, plan.port, n, std::cref(ciphers), start + period * n / plan.clients,
                               period, end, std::ref(logs[static_cast<std::size_t>(n)]));
  }
  auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  std::this_thread::sleep_until(start + seconds(plan.before));
  // The stop time is taken before the stop command runs, and the start time after the start
  // command returns, so the "down" phase covers both commands' running time.
  const Clock::time_point stopped = Clock::now();
  const bool stopOk = receiverrun::RunCommand(plan.stopCommand.c_str());
  std::this_thread::sleep_until(stopped + seconds(plan.down));
  const bool startOk = receiverrun::RunCommand(plan.startCommand.c_str());
  const Clock::time_point started = Clock::now();
  // Joining every thread is what makes reading the logs below free of races.
  for (std::thread& t : communicators) t.join();
  std::printf("    %s at %.1f s for %.1f s%s\n", plan.fault.c_str(), Ms(stopped - start) / 1000,
              Ms(started - stopped) / 1000,
              stopOk && startOk ? "" : " (A STOP OR START COMMAND FAILED)");
  std::map<std::string, std::deque<long long>> arrivals;
  long lines = 0;
  // The first read fills the windows; PrintTally goes on from the offset this call advanced,
  // adding to the same arrivals and line count.
  ReadLines(plan.lines, offset, arrivals, lines);
  PrintWindows(logs, arrivals, start, stopped, started, end);
  PrintAfterTheStop(logs, stopped);
  PrintSentInTheStop(logs, stopped, started);
  PrintTally(logs, plan, offset, arrivals, lines, historyBefore);
  // Only a failed stop or start command makes the run fail; missing or repeated alarms are printed
  // but do not change the result.
  return stopOk && startOk ? 0 : 1;
}

}  // namespace serviceload
