// The whole receiver through a database failover: a running SVCZarn (made
// by failover_run) whose data source names a primary and its hot standby,
// 16 (or COMMUNICATORS, at most 64) test communicators sending about 20
// alarms a second in all, and a test automation client that acknowledges
// every line. Once alarms flow, the primary crashes; once the receiver
// refuses alarms, the standby is promoted. The run ends a few seconds after
// the receiver takes alarms again. CRASH_COMMAND may instead make the
// primary go silent (its packets dropped). Every alarm acknowledged to a
// communicator must then reach the automation client and the alarm history
// exactly once.
//   failover_test PCS_PORT AUTOMATION_PORT CRASH_COMMAND PROMOTE_COMMAND HISTORY_DSN
//                 [COMMUNICATORS]
// Each command is a shell command line run with /bin/sh -c. The history is
// read through the data source HISTORY_DSN: the standby alone, which holds
// every commit the primary acknowledged and is the primary afterwards (the
// receiver's data source would wait on a silent primary at every read). The
// login comes from ZARNPC_TEST_USER/PASSWORD, the key material from
// $ZARNPC_ETC/install.conf. Prints the counts and the times from the
// promotion and from the primary's loss to the first alarm taken again;
// exit code 1 on any loss or duplicate or a history that cannot be read, 2
// when the run could not be set up.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CommonOVLCrypto/Crypt.h"
#include "bench/ReceiverRun.h"
#include "tests/CentralStation/support/TestTraffic.h"
#include "tests/integration/support/DbTestEnv.h"

namespace {

using testcomm::AlarmKey;
using testcomm::Bytes;
using testcomm::KeyOfLine;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kCity = 0x0071, kCsid = 0x0072;
// Each communicator pauses this long per communicator between its alarms:
// about 20 alarms a second in all.
constexpr auto kPausePerClient = std::chrono::milliseconds(50);
// The primary is lost no sooner than this after the run starts (the
// receiver started just before it), once the receiver runs as it always
// will: its database tester, made at the first alarm-save countdown
// (10 s), has tested by then.
constexpr auto kSteadyAfter = std::chrono::seconds(20);

// What the clients tell the run as it goes, in steady-clock ticks (0: not
// yet). An alarm is "taken" when it was answered FULL.
struct Progress {
  std::atomic<int> taken{0};
  std::atomic<Clock::rep> crashAt{0};
  std::atomic<Clock::rep> firstRefused{0};  // after crashAt
  std::atomic<Clock::rep> firstTakenAfter{0};  // sent after `since`
  std::atomic<Clock::rep> since{0};
  std::atomic<bool> stop{false};
};

// Registration (retried while the receiver refuses), then one alarm every
// kPause until told to stop.
void RunClient(receiverrun::Communicator& c, int port, const Crypt& defaultCipher,
               std::chrono::milliseconds pause, Progress& progress) {
  while (!progress.stop.load()) {
    const Bytes registration = testcomm::Request(testcomm::RegistrationBody(c.ids, c.keyData.data()),
                                                 &defaultCipher, false, c.mac);
    if (testcomm::IsRegistered(testcomm::Parse(testcomm::Exchange(port, registration), &defaultCipher))) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Crypt own(c.keyData.data() + 128, nullptr, nullptr, kCryptBlowfish);
  for (std::uint16_t n = 0; !progress.stop.load(); ++n) {
    const Clock::rep sent = Clock::now().time_since_epoch().count();
    const testcomm::Reply r = testcomm::Parse(
        testcomm::Exchange(port, testcomm::Request(testcomm::AlarmBody(c.ids, n), &own, false, c.mac)),
        &own);
    if (testcomm::IsFullAck(r)) {
      c.acknowledged.push_back(AlarmKey(c.ids.account, n));
      progress.taken.fetch_add(1);
      const Clock::rep since = progress.since.load();
      Clock::rep none = 0;
      if (since != 0 && sent >= since) {
        progress.firstTakenAfter.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      }
    } else {
      ++c.refused;
      const Clock::rep crashAt = progress.crashAt.load();
      Clock::rep none = 0;
      if (crashAt != 0 && sent >= crashAt) {
        progress.firstRefused.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
      }
    }
    std::this_thread::sleep_for(pause);
  }
}

// Waits (polling every 50 ms) until `done` or `limit` has passed.
template <class Done>
bool WaitFor(Done done, Clock::duration limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

double Seconds(Clock::rep ticks) {
  return std::chrono::duration<double>(Clock::duration(ticks)).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr,
                 "usage: failover_test PCS_PORT AUTOMATION_PORT CRASH_COMMAND PROMOTE_COMMAND"
                 " HISTORY_DSN [COMMUNICATORS]\n");
    return 2;
  }
  const int pcsPort = std::atoi(argv[1]);
  const int automationPort = std::atoi(argv[2]);
  const int communicators = argc == 7 ? std::clamp(std::atoi(argv[6]), 1, 64) : 16;
  const auto pause = kPausePerClient * communicators;
  receiverrun::RunSetup setup;
  if (!receiverrun::PrepareRun("failover", setup)) return 2;
  dbtest::ClusterLogin login = setup.login;
  login.dsn = argv[5];
  const Crypt& defaultCipher = *setup.defaultCipher;

  std::vector<receiverrun::Communicator> clients =
      receiverrun::MakeCommunicators<receiverrun::Communicator>(communicators, 0x5B, 0x6000, kCity, kCsid);

  const Clock::time_point runStart = Clock::now();
  Progress progress;
  testcomm::AutomationClient automation(automationPort);
  std::vector<std::thread> threads;
  for (receiverrun::Communicator& c : clients) {
    threads.emplace_back([&c, pcsPort, &defaultCipher, pause, &progress] {
      RunClient(c, pcsPort, defaultCipher, pause, progress);
    });
  }
  const bool flowing = WaitFor([&] { return progress.taken.load() >= 3 * communicators; },
                               std::chrono::seconds(60));
  std::this_thread::sleep_until(runStart + kSteadyAfter);
  const Clock::rep crashAt = Clock::now().time_since_epoch().count();
  progress.crashAt.store(crashAt);
  const bool crashed = flowing && receiverrun::RunCommand(argv[3]);
  const bool refusing = crashed && WaitFor([&] { return progress.firstRefused.load() != 0; },
                                           std::chrono::seconds(30));
  const bool promoted = refusing && receiverrun::RunCommand(argv[4]);
  const Clock::rep promotedAt = Clock::now().time_since_epoch().count();
  progress.since.store(promotedAt);
  const bool back = promoted && WaitFor([&] { return progress.firstTakenAfter.load() != 0; },
                                        std::chrono::seconds(60));
  const Clock::rep backAt = progress.firstTakenAfter.load();
  // A few more seconds of alarms on the new primary, then the run ends.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  progress.stop.store(true);
  for (std::thread& t : threads) t.join();

  std::set<std::string> acknowledged;
  int refused = 0, ackedTwice = 0;
  for (const receiverrun::Communicator& c : clients) {
    for (const std::string& key : c.acknowledged) ackedTwice += !acknowledged.insert(key).second;
    refused += c.refused;
  }
  // The queue drains: wait until every acknowledged alarm is in the history
  // and at the automation.
  std::map<std::string, int> history, lines;
  WaitFor([&] {
    history = receiverrun::HistoryKeys(login, clients);
    lines.clear();
    for (const std::string& line : automation.Lines()) ++lines[KeyOfLine(line)];
    for (const std::string& key : acknowledged) {
      if (!history.count(key) || !lines.count(key)) return false;
    }
    return true;
  }, std::chrono::seconds(120));

  const std::string unread = dbtest::ClusterProblem(login);
  if (!unread.empty()) std::printf("failover: the history cannot be read: %s\n", unread.c_str());
  int missingLine = 0, duplicateLine = 0, missingHistory = 0, duplicateHistory = 0;
  for (const std::string& key : acknowledged) {
    const int l = lines.count(key) ? lines[key] : 0;
    const int h = history.count(key) ? history[key] : 0;
    if (l == 0 && missingLine < 5) std::printf("failover: not at the automation: %s\n", key.c_str());
    if (h == 0 && missingHistory < 5) std::printf("failover: not in the history: %s\n", key.c_str());
    if (h > 1 && duplicateHistory < 5) std::printf("failover: %d times in the history: %s\n", h, key.c_str());
    missingLine += l == 0;
    duplicateLine += l > 1;
    missingHistory += h == 0;
    duplicateHistory += h > 1;
  }
  std::printf("failover: %d communicators; alarms flowing: %s, primary crashed: %s, receiver"
              " refusing: %s, standby promoted: %s, alarms taken again: %s\n",
              communicators, flowing ? "yes" : "NO", crashed ? "yes" : "NO", refusing ? "yes" : "NO",
              promoted ? "yes" : "NO", back ? "yes" : "NO");
  if (refusing) {
    std::printf("failover: refusing from %.1f s after the crash\n",
                Seconds(progress.firstRefused.load() - crashAt));
  }
  if (back) {
    std::printf("failover: time back (promotion to the first alarm taken again) %.1f s\n",
                Seconds(backAt - promotedAt));
    std::printf("failover: from the primary's loss (CRASH_COMMAND) to the first alarm taken again"
                " %.1f s\n",
                Seconds(backAt - crashAt));
  }
  std::printf("failover: alarms acknowledged %zu, refused %d; automation lines %zu, history rows %zu\n",
              acknowledged.size(), refused, automation.Lines().size(), [&] {
                std::size_t n = 0;
                for (const auto& [key, count] : history) n += static_cast<std::size_t>(count);
                return n;
              }());
  std::printf("failover: acknowledged but missing at the automation %d, twice there %d; missing in"
              " the history %d, twice there %d; acknowledged twice %d\n",
              missingLine, duplicateLine, missingHistory, duplicateHistory, ackedTwice);
  const bool ok = back && !acknowledged.empty() && unread.empty() &&
                  missingLine + duplicateLine + missingHistory + duplicateHistory + ackedTwice == 0;
  std::printf("failover: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
