// service_load stall (bench/shared_update_stall): a steady stream of alarms
// in direct mode 1 (the shared AES key, the duplicate check on every
// alarm) while the automation's ACK of one delayed alarm updates its
// shared-alarm row, an update the database is made to take long. Each
// communicator sends one alarm at a time at its own steady pace; what is
// measured is how long each waited from its connect to its FULL
// acknowledgement, before, while and after the row's update waits, and
// how the automation's lines flowed meanwhile: the longest gap between two
// lines and each alarm's wait from its connect to its line.
#include <algorithm>
#include <deque>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/ServiceLoad.h"

namespace serviceload {
namespace {

constexpr auto kWindow = std::chrono::seconds(1);
// How long a communicator waits for its answer before its next alarm.
constexpr auto kAnswerWait = std::chrono::seconds(20);
// How long the delayed alarm's line may take to reach the automation.
constexpr auto kLineWait = std::chrono::seconds(30);

struct Try {
  Clock::time_point start, end;
  bool answered = false;
  bool acknowledged = false;
  std::string key;  // of its automation line
};

// Alarm `number` of `ids`, with the number as its sequence number too, so
// that direct mode's duplicate check tells a communicator's alarms apart.
Bytes NumberedAlarm(const testcomm::Ids& ids, std::uint16_t number, std::uint16_t type) {
  Bytes b = testcomm::AlarmBody(ids, number);
  testcomm::Be16(b, 0, type);
  testcomm::Be16(b, 8, number);
  testcomm::Be16(b, 37, 0);  // a delayed alarm's delay: due at once
  return b;
}

// Communicator `n` from `first` on, one turn every `period`, until `end`.
void Communicate(int port, int n, const Crypt* cipher, Clock::time_point first,
                 Clock::duration period, Clock::time_point end, std::vector<Try>& log) {
  std::uint8_t mac[6];
  SubscriberMac(n, mac);
  const testcomm::Ids ids = SubscriberIds(n);
  std::mt19937 random(static_cast<unsigned>(::getpid() * 131 + n));
  auto number = static_cast<std::uint16_t>(random());
  for (Clock::time_point turn = first; turn < end;) {
    std::this_thread::sleep_until(turn);
    Try t;
    t.key = testcomm::AlarmKey(ids.account, number);
    t.start = Clock::now();
    const Bytes reply = ExchangeBy(
        port, testcomm::Request(NumberedAlarm(ids, number++, 0x0001), cipher, false, mac),
        t.start + kAnswerWait);
    t.end = Clock::now();
    t.answered = !reply.empty();
    t.acknowledged = testcomm::IsFullAck(testcomm::Parse(reply, cipher));
    log.push_back(t);
    turn = std::max(turn + period, t.end);
  }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  long tries = 0, acknowledged = 0, refused = 0, noReply = 0;
  std::vector<double> latencies;  // ms, of the acknowledged
  void Add(const Try& t) {
    ++tries;
    if (t.acknowledged) {
      ++acknowledged;
      latencies.push_back(Ms(t.end - t.start));
    } else if (t.answered) {
      ++refused;
    } else {
      ++noReply;
    }
  }
  double Max() const {
    return latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  }
};

void PrintFigures(const char* what, Figures f) {
  const double max = f.Max();
  std::printf("    %-34s %6ld tries %6ld acked  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms"
              "  refused %ld  no reply %ld\n",
              what, f.tries, f.acknowledged, Percentile(f.latencies, 50), Percentile(f.latencies, 99),
              max, f.refused, f.noReply);
}

// The longest time between two of `arrivals` (sorted) with a part from
// `from` until `until` (the first line after `until` ends the last), in ms.
double LongestGap(const std::vector<Clock::time_point>& arrivals, Clock::time_point from,
                  Clock::time_point until) {
  double longest = 0;
  Clock::time_point last = from;
  for (const Clock::time_point at : arrivals) {
    if (at < from) continue;
    longest = std::max(longest, Ms(at - last));
    if (at > until) break;
    last = at;
  }
  return longest;
}

// When the delayed alarm's line reached the automation (`lines`, as
// `test_automation --times` writes them); the epoch when it did not.
Clock::time_point LineArrival(const std::string& lines, std::streamoff offset,
                              const std::string& key) {
  std::map<std::string, std::deque<long long>> arrivals;
  long count = 0;
  for (const Clock::time_point until = Clock::now() + kLineWait; Clock::now() < until;) {
    ReadLines(lines, offset, arrivals, count);
    const auto found = arrivals.find(key);
    if (found != arrivals.end() && !found->second.empty()) {
      return Clock::time_point{std::chrono::nanoseconds(found->second.front())};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return {};
}

// The automation's lines: every acknowledged alarm's line is waited for a
// few seconds past the run (or the row's update), then the longest gap
// between two lines and the wait from each alarm's connect to its line.
void PrintLines(const StallPlan& plan, std::streamoff offset, const std::vector<std::vector<Try>>& logs,
                Clock::time_point start, Clock::time_point end, Clock::time_point line,
                Clock::time_point hangEnd) {
  std::this_thread::sleep_until(std::max(end, hangEnd) + std::chrono::seconds(3));
  std::map<std::string, std::deque<long long>> arrivals;
  long count = 0;
  ReadLines(plan.lines, offset, arrivals, count);
  std::vector<Clock::time_point> all;
  for (const auto& [key, times] : arrivals) {
    for (const long long ns : times) all.push_back(Clock::time_point{std::chrono::nanoseconds(ns)});
  }
  std::sort(all.begin(), all.end());
  std::vector<double> waits, waitsDuring;
  long missing = 0;
  for (const std::vector<Try>& log : logs) {
    for (const Try& t : log) {
      if (!t.acknowledged) continue;
      const auto found = arrivals.find(t.key);
      if (found == arrivals.end() || found->second.empty()) {
        ++missing;
        continue;
      }
      const double wait = Ms(Clock::time_point{std::chrono::nanoseconds(found->second.front())} - t.start);
      waits.push_back(wait);
      if (t.start >= line && t.start < hangEnd) waitsDuring.push_back(wait);
    }
  }
  std::printf("    automation lines: %ld; longest gap between two lines %.1f ms in the whole run,"
              " %.1f ms in the %.0f s from the delayed line on; acknowledged alarms without a line %ld\n",
              count, LongestGap(all, start, std::max(end, hangEnd)), LongestGap(all, line, hangEnd),
              plan.hangSeconds, missing);
  auto print = [](const char* what, std::vector<double>& v) {
    const double max = v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    std::printf("    connect to line, %-28s %6zu lines  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", what,
                v.size(), Percentile(v, 50), Percentile(v, 99), max);
  };
  print("whole run", waits);
  char what[64];
  std::snprintf(what, sizeof what, "the %.0f s from the delayed line", plan.hangSeconds);
  print(what, waitsDuring);
}

}  // namespace

int Stall(const StallPlan& plan, const Ciphers& ciphers) {
  const std::streamoff offset = FileSize(plan.lines);
  const Crypt* cipher = ciphers.shared.get();
  std::vector<std::vector<Try>> logs(static_cast<std::size_t>(plan.clients));
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(plan.clients / plan.rate));
  auto seconds = [](double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
  };
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + seconds(plan.seconds);
  std::vector<std::thread> communicators;
  for (int n = 0; n < plan.clients; ++n) {
    communicators.emplace_back(Communicate, plan.port, n, cipher, start + period * n / plan.clients,
                               period, end, std::ref(logs[static_cast<std::size_t>(n)]));
  }
  // The delayed alarm, from a communicator of its own.
  std::this_thread::sleep_until(start + seconds(plan.delayedAt));
  const int delayedBy = plan.clients;
  std::uint8_t mac[6];
  SubscriberMac(delayedBy, mac);
  const testcomm::Ids ids = SubscriberIds(delayedBy);
  const std::uint16_t number = 0x0D01;
  const Clock::time_point delayedSent = Clock::now();
  const Bytes reply =
      ExchangeBy(plan.port, testcomm::Request(NumberedAlarm(ids, number, 0x0201), cipher, false, mac),
                 delayedSent + kAnswerWait);
  const testcomm::Reply delayedReply = testcomm::Parse(reply, cipher);
  for (std::thread& t : communicators) t.join();

  const Clock::time_point line =
      LineArrival(plan.lines, offset, testcomm::AlarmKey(ids.account, number));
  const bool lineCame = line != Clock::time_point{};
  std::printf("    the delayed alarm sent at %.1f s (%s); its line at the automation %s",
              Ms(delayedSent - start) / 1000,
              !delayedReply.ok ? "NOT ANSWERED" : "answered",
              lineCame ? "at " : "NEVER");
  if (lineCame) std::printf("%.1f s, its row's update from then on", Ms(line - start) / 1000);
  std::printf("\n");

  const auto windows =
      static_cast<std::size_t>((end - start + kWindow - Clock::duration(1)) / kWindow);
  std::vector<Figures> w(windows);
  Figures all, during;
  const Clock::time_point hangEnd = line + seconds(plan.hangSeconds);
  for (const std::vector<Try>& log : logs) {
    for (const Try& t : log) {
      w[std::min(windows - 1, static_cast<std::size_t>((t.start - start) / kWindow))].Add(t);
      all.Add(t);
      if (lineCame && t.start >= line && t.start < hangEnd) during.Add(t);
    }
  }
  std::printf("    %5s %6s %6s %9s %9s %9s %8s %8s\n", "from", "tries", "acked", "p50 ms", "p99 ms",
              "max ms", "refused", "no reply");
  for (std::size_t i = 0; i < windows; ++i) {
    Figures& f = w[i];
    const double max = f.Max();
    std::printf("    %4zus %6ld %6ld %9.1f %9.1f %9.1f %8ld %8ld\n", i, f.tries, f.acknowledged,
                Percentile(f.latencies, 50), Percentile(f.latencies, 99), max, f.refused, f.noReply);
  }
  PrintFigures("whole run", all);
  char what[64];
  std::snprintf(what, sizeof what, "the %.0f s from the delayed line on", plan.hangSeconds);
  if (lineCame) PrintFigures(what, during);
  if (lineCame) PrintLines(plan, offset, logs, start, end, line, hangEnd);
  return delayedReply.ok && lineCame ? 0 : 1;
}

}  // namespace serviceload
