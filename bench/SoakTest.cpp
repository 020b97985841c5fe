// The receiver under load and faults, end to end: a running SVCZarn (made
// by bench/soak), 64 test communicators sending alarms, pings, supervision
// messages and malformed requests for a bounded time, and a test automation
// client that acknowledges every line. During the run the database is
// restarted once (at a third of it), the receiver is killed with SIGKILL and
// started again (at a half), and the automation client disconnects and
// reconnects once (at two thirds). Afterwards every alarm that was
// acknowledged to a communicator must have reached the automation client
// and the alarm history exactly once; only the one alarm that was with the
// automation when the receiver was killed may reach it twice (its
// acknowledgement may have arrived unrecorded), and the count says so.
//   soak_test PCS_PORT AUTOMATION_PORT SECONDS DB_RESTART_COMMAND CRASH_COMMAND
// Each command is a shell command line run with /bin/sh -c.
// The database login comes from ZARNPC_TEST_DSN/USER/PASSWORD, the key
// material from $ZARNPC_ETC/install.conf. Prints the counts; exit code 1 on
// any loss or duplicate, 2 when the run could not be set up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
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

constexpr int kClients = 64;
constexpr std::uint16_t kCity = 0x0071, kCsid = 0x0072;
// Between one client's messages: about 90 alarms a second in all, below
// the 100 a second the tick's save passes store (1000 every 10 s).
constexpr auto kPause = std::chrono::milliseconds(500);

// A communicator of the soak and its other requests.
struct Client : receiverrun::Communicator {
  int other = 0, malformed = 0;
};

// One client's life: registration (retried while the receiver refuses),
// then messages until the deadline.
void RunClient(Client& c, int port, Clock::time_point deadline, const Crypt& defaultCipher) {
  while (Clock::now() < deadline) {
    const Bytes registration =
        testcomm::Request(testcomm::RegistrationBody(c.ids, c.keyData.data()), &defaultCipher, false, c.mac);
    if (testcomm::IsRegistered(testcomm::Parse(testcomm::Exchange(port, registration), &defaultCipher))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Crypt own(c.keyData.data() + 128, nullptr, nullptr, kCryptBlowfish);
  std::uint16_t number = 0;
  for (int i = 0; Clock::now() < deadline; ++i) {
    const int kind = i % 10;
    if (kind <= 6) {
      const std::uint16_t n = number++;
      const testcomm::Reply r = testcomm::Parse(
          testcomm::Exchange(port, testcomm::Request(testcomm::AlarmBody(c.ids, n), &own, false, c.mac)), &own);
      if (testcomm::IsFullAck(r)) {
        c.acknowledged.push_back(AlarmKey(c.ids.account, n));
      } else {
        ++c.refused;
      }
    } else if (kind == 7) {
      testcomm::Exchange(port, testcomm::Request(Bytes{}, &own, true, c.mac));
      ++c.other;
    } else if (kind == 8) {
      testcomm::Exchange(port, testcomm::Request(testcomm::WithIds(testcomm::Body(0x0003, 12, 0), c.ids),
                                                 &own, false, c.mac));
      ++c.other;
    } else {
      // A request whose enciphered part was damaged on the way.
      Bytes bad = testcomm::Request(testcomm::AlarmBody(c.ids, 0xFFFF), &own, false, c.mac);
      bad[bad.size() / 2] ^= 0x5A;
      testcomm::Exchange(port, bad);
      ++c.malformed;
    }
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: soak_test PCS_PORT AUTOMATION_PORT SECONDS DB_RESTART_COMMAND CRASH_COMMAND\n");
    return 2;
  }
  const int pcsPort = std::atoi(argv[1]);
  const int automationPort = std::atoi(argv[2]);
  const int seconds = std::max(30, std::atoi(argv[3]));
  receiverrun::RunSetup setup;
  if (!receiverrun::PrepareRun("soak", setup)) return 2;
  const dbtest::ClusterLogin& login = setup.login;
  const Crypt& defaultCipher = *setup.defaultCipher;

  std::vector<Client> clients = receiverrun::MakeCommunicators<Client>(kClients, 0x5A, 0x5000, kCity, kCsid);

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(seconds);
  testcomm::AutomationClient automation(automationPort, testcomm::AutomationClient::kAck,
                                      start + std::chrono::seconds(seconds * 2 / 3));
  std::vector<std::thread> threads;
  for (Client& c : clients) {
    threads.emplace_back([&c, pcsPort, deadline, &defaultCipher] {
      RunClient(c, pcsPort, deadline, defaultCipher);
    });
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds / 3));
  const bool restarted = receiverrun::RunCommand(argv[4]);
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds / 2));
  const bool crashed = receiverrun::RunCommand(argv[5]);
  for (std::thread& t : threads) t.join();

  std::set<std::string> acknowledged;
  int refused = 0, other = 0, malformed = 0, ackedTwice = 0;
  for (const Client& c : clients) {
    for (const std::string& key : c.acknowledged) ackedTwice += !acknowledged.insert(key).second;
    refused += c.refused;
    other += c.other;
    malformed += c.malformed;
  }

  // The queue drains: wait until every acknowledged alarm is in the history.
  std::map<std::string, int> history;
  const Clock::time_point drainEnd = Clock::now() + std::chrono::seconds(180);
  for (;;) {
    history = receiverrun::HistoryKeys(login, clients);
    std::size_t stored = 0;
    for (const std::string& key : acknowledged) stored += history.count(key);
    if (stored == acknowledged.size() || Clock::now() > drainEnd) break;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::map<std::string, int> lines;
  for (const std::string& line : automation.Lines()) ++lines[KeyOfLine(line)];

  int missingLine = 0, duplicateLine = 0, missingHistory = 0, duplicateHistory = 0;
  for (const std::string& key : acknowledged) {
    const int l = lines.count(key) ? lines[key] : 0;
    const int h = history.count(key) ? history[key] : 0;
    if (l == 0 && missingLine < 5) std::printf("soak: not at the automation: %s\n", key.c_str());
    missingLine += l == 0;
    duplicateLine += l > 1;
    if (h == 0 && missingHistory < 5) std::printf("soak: not in the history: %s\n", key.c_str());
    missingHistory += h == 0;
    duplicateHistory += h > 1;
  }
  std::printf("soak: %d s, %d communicators, database restarted: %s, receiver killed and started"
              " again: %s, automation reconnected: %s\n",
              seconds, kClients, restarted ? "yes" : "NO", crashed ? "yes" : "NO",
              automation.Reconnects() ? "yes" : "NO");
  std::printf("soak: alarms acknowledged %zu, not acknowledged %d, pings and supervision %d,"
              " malformed %d\n",
              acknowledged.size(), refused, other, malformed);
  std::printf("soak: automation lines %zu, history rows %zu\n", automation.Lines().size(),
              [&] {
                std::size_t n = 0;
                for (const auto& [key, count] : history) n += static_cast<std::size_t>(count);
                return n;
              }());
  std::printf("soak: acknowledged but missing at the automation %d, twice there %d (at most 1:"
              " the one with it when the receiver was killed); missing in the history %d, twice"
              " there %d; acknowledged twice %d\n",
              missingLine, duplicateLine, missingHistory, duplicateHistory, ackedTwice);
  const bool ok = restarted && crashed && automation.Reconnects() == 1 && !acknowledged.empty() &&
                  duplicateLine <= 1 &&
                  missingLine + missingHistory + duplicateHistory + ackedTwice == 0;
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
