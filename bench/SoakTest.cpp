// The receiver under load and faults, end to end: a running SVCZarn (made
// by bench/soak), 64 test communicators sending alarms, pings, supervision
// messages and malformed requests for a bounded time, and a test automation
// client that acknowledges every line. During the run the database is
// restarted once and the automation client disconnects and reconnects once.
// Afterwards every alarm that was acknowledged to a communicator must have
// reached the automation client and the alarm history exactly once.
//   soak_test PCS_PORT AUTOMATION_PORT SECONDS DB_RESTART_COMMAND...
// The database login comes from ZARNPC_TEST_DSN/USER/PASSWORD, the key
// material from $ZARNPC_ETC/install.conf. Prints the counts; exit code 1 on
// any loss or duplicate, 2 when the run could not be set up.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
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
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/InstallSettings.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/integration/support/DbTestEnv.h"

extern char** environ;

namespace {

using testcomm::Bytes;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 64;
constexpr std::uint16_t kCity = 0x0071, kCsid = 0x0072;
// Between one client's messages: about 90 alarms a second in all, below
// the 100 a second the tick's save passes store (1000 every 10 s).
constexpr auto kPause = std::chrono::milliseconds(500);
constexpr int kAccountColumn = 1;                          // of test_alarm_history
constexpr int kAutomationTextColumn = 4;
constexpr std::uint8_t kAck = 0x06;

// An alarm's key as the automation line and the history show it: the
// account, then the group and zone bytes that number the client's alarms.
std::string AlarmKey(std::uint16_t account, std::uint16_t number) {
  char key[16];
  std::snprintf(key, sizeof key, "%04X:%02X%02X", account, number >> 8, number & 0xFF);
  return key;
}

// The same key read back from an automation text "01 AAAA 18 E131 gG CZZZ":
// the number went into the group's second digit and the zone (body bytes
// 20 and 21).
std::string KeyOfLine(const std::string& line) {
  char rx[4], account[8], kind[4], event[8], group[4], zone[8];
  if (std::sscanf(line.c_str(), "%3s %7s %3s %7s %3s %7s", rx, account, kind, event, group,
                  zone) != 6 ||
      std::strlen(group) != 2 || std::strlen(zone) != 4) {
    return "";
  }
  return std::string(account) + ":" + group[1] + (zone + 1);
}

struct Client {
  std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0x5A, 0, 0};
  char macText[13] = {};
  std::uint16_t account = 0;
  Bytes keyData = Bytes(256);
  std::vector<std::string> acknowledged;  // keys of its alarms answered FULL
  int refused = 0, other = 0, malformed = 0;
};

Bytes WithIds(Bytes body, std::uint16_t account) {
  testcomm::Be16(body, 2, kCity);
  testcomm::Be16(body, 4, kCsid);
  testcomm::Be16(body, 6, account);
  return body;
}

Bytes RegistrationBody(const Client& c) {
  Bytes b = WithIds(testcomm::Body(0x0005, 292, 280), c.account);
  const std::uint8_t supervision[4] = {0, 0, 1, 30};
  std::memcpy(&b[24], supervision, 4);
  std::memcpy(&b[36], c.keyData.data(), 256);
  return b;
}

// Alarm `number` of a client: Contact ID E131, group and zone bytes from
// the number, the panel account the client's.
Bytes AlarmBody(const Client& c, std::uint16_t number) {
  Bytes b = WithIds(testcomm::Body(0x0001, 41, 29), c.account);
  const std::uint8_t tail[] = {0x00, 0x71, 0x00, 0x72, static_cast<std::uint8_t>(c.account >> 8),
                               static_cast<std::uint8_t>(c.account), 0x11, 0x31,
                               static_cast<std::uint8_t>(number >> 8),
                               static_cast<std::uint8_t>(number), 0xB0, 0xBE, 0xEF, 0x00, 0x00};
  std::memcpy(&b[12], tail, sizeof tail);
  return b;
}

bool IsFullAck(const testcomm::Reply& r) {
  return r.ok && r.body.size() == 16 && r.body[0] == 0x80 && r.body[1] == 0x01 && r.body[15] == 2;
}

// The automation software: acknowledges every line, keeps the alarm lines,
// and once (at `dropAt`) closes its connection after an acknowledgement and
// connects again two seconds later.
class AutomationClient {
 public:
  AutomationClient(int port, Clock::time_point dropAt) : port_(port), dropAt_(dropAt) {
    thread_ = std::thread([this] { Run(); });
  }
  ~AutomationClient() {
    stop_.store(true);
    thread_.join();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int Reconnects() const { return reconnects_.load(); }

 private:
  void Run() {
    bool dropped = false;
    while (!stop_.load()) {
      const int s = testcomm::Connect(port_);
      if (s < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::string pending;
      while (!stop_.load()) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        bool acked = false;
        for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
          const std::size_t start = pending.rfind('\n', end);
          const std::string line =
              start == std::string::npos ? "" : pending.substr(start + 1, end - start - 1);
          pending.erase(0, end + 1);
          if (line != "00 OKAY @") {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
          }
          ::send(s, &kAck, 1, MSG_NOSIGNAL);
          acked = true;
        }
        if (acked && !dropped && Clock::now() >= dropAt_) {
          dropped = true;
          break;
        }
      }
      ::close(s);
      if (dropped && reconnects_.load() == 0) {
        reconnects_.store(1);
        std::this_thread::sleep_for(std::chrono::seconds(2));
      }
    }
  }

  const int port_;
  const Clock::time_point dropAt_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::mutex mutex_;  // guards lines_
  std::vector<std::string> lines_;
  std::thread thread_;
};

// Runs the database restart command; true when it ended with 0.
bool RunCommand(char** argv) {
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One client's life: registration (retried while the receiver refuses),
// then messages until the deadline.
void RunClient(Client& c, int port, Clock::time_point deadline, const Crypt& defaultCipher) {
  while (Clock::now() < deadline) {
    const testcomm::Reply r = testcomm::Parse(
        testcomm::Exchange(port, testcomm::Request(RegistrationBody(c), &defaultCipher, false, c.mac)),
        &defaultCipher);
    if (r.ok && r.body.size() == 54 && r.body[13] == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  Crypt own(c.keyData.data() + 128, nullptr, nullptr, kCryptBlowfish);
  std::uint16_t number = 0;
  for (int i = 0; Clock::now() < deadline; ++i) {
    const int kind = i % 10;
    if (kind <= 6) {
      const std::uint16_t n = number++;
      const testcomm::Reply r = testcomm::Parse(
          testcomm::Exchange(port, testcomm::Request(AlarmBody(c, n), &own, false, c.mac)), &own);
      if (IsFullAck(r)) {
        c.acknowledged.push_back(AlarmKey(c.account, n));
      } else {
        ++c.refused;
      }
    } else if (kind == 7) {
      testcomm::Exchange(port, testcomm::Request(Bytes{}, &own, true, c.mac));
      ++c.other;
    } else if (kind == 8) {
      testcomm::Exchange(port, testcomm::Request(WithIds(testcomm::Body(0x0003, 12, 0), c.account),
                                                 &own, false, c.mac));
      ++c.other;
    } else {
      // A request whose enciphered part was damaged on the way.
      Bytes bad = testcomm::Request(AlarmBody(c, 0xFFFF), &own, false, c.mac);
      bad[bad.size() / 2] ^= 0x5A;
      testcomm::Exchange(port, bad);
      ++c.malformed;
    }
    std::this_thread::sleep_for(kPause);
  }
}

// The history rows of every client, as keys counted.
std::map<std::string, int> HistoryKeys(const dbtest::ClusterLogin& login,
                                       const std::vector<Client>& clients) {
  std::map<std::string, int> keys;
  for (const Client& c : clients) {
    for (const auto& row :
         dbtest::QueryRows(login, "SELECT * FROM test_alarm_history('" + std::string(c.macText) + "')")) {
      // The history keeps the account in its own column and the line
      // without its receiver and account prefix.
      if (row.size() > kAutomationTextColumn) {
        ++keys[KeyOfLine("00 " + row[kAccountColumn] + " " + row[kAutomationTextColumn])];
      }
    }
  }
  return keys;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: soak_test PCS_PORT AUTOMATION_PORT SECONDS DB_RESTART_COMMAND...\n");
    return 2;
  }
  const int pcsPort = std::atoi(argv[1]);
  const int automationPort = std::atoi(argv[2]);
  const int seconds = std::max(10, std::atoi(argv[3]));
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  InstallSettings install;
  if (!login.Available() || !ReadInstallSettings(install).ok()) {
    std::fprintf(stderr, "soak: no test database or installation file\n");
    return 2;
  }
  SetCipherKeyMaterial(install);
  KeyTable table;
  if (!CipherKeyTable(table)) return 2;
  const Crypt defaultCipher(table.data() + 128, nullptr, nullptr, kCryptBlowfish);

  std::vector<Client> clients(kClients);
  const std::uint32_t seed = static_cast<std::uint32_t>(::getpid()) & 0xFF;
  for (int i = 0; i < kClients; ++i) {
    Client& c = clients[static_cast<std::size_t>(i)];
    c.mac[4] = static_cast<std::uint8_t>(seed);
    c.mac[5] = static_cast<std::uint8_t>(i);
    std::snprintf(c.macText, sizeof c.macText, "%02x%02x%02x%02x%02x%02x", c.mac[0], c.mac[1],
                  c.mac[2], c.mac[3], c.mac[4], c.mac[5]);
    c.account = static_cast<std::uint16_t>(0x5000 | (seed << 6) | static_cast<std::uint32_t>(i));
    for (std::size_t k = 0; k < 256; ++k) c.keyData[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
  }

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(seconds);
  AutomationClient automation(automationPort, start + std::chrono::seconds(seconds * 2 / 3));
  std::vector<std::thread> threads;
  for (Client& c : clients) {
    threads.emplace_back([&c, pcsPort, deadline, &defaultCipher] {
      RunClient(c, pcsPort, deadline, defaultCipher);
    });
  }
  std::this_thread::sleep_until(start + std::chrono::seconds(seconds / 3));
  const bool restarted = RunCommand(argv + 4);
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
    history = HistoryKeys(login, clients);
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
  std::printf("soak: %d s, %d communicators, database restarted: %s, automation reconnected: %s\n",
              seconds, kClients, restarted ? "yes" : "NO", automation.Reconnects() ? "yes" : "NO");
  std::printf("soak: alarms acknowledged %zu, not acknowledged %d, pings and supervision %d,"
              " malformed %d\n",
              acknowledged.size(), refused, other, malformed);
  std::printf("soak: automation lines %zu, history rows %zu\n", automation.Lines().size(),
              [&] {
                std::size_t n = 0;
                for (const auto& [key, count] : history) n += static_cast<std::size_t>(count);
                return n;
              }());
  std::printf("soak: acknowledged but missing at the automation %d, twice there %d;"
              " missing in the history %d, twice there %d; acknowledged twice %d\n",
              missingLine, duplicateLine, missingHistory, duplicateHistory, ackedTwice);
  const bool ok = restarted && automation.Reconnects() == 1 && !acknowledged.empty() &&
                  missingLine + duplicateLine + missingHistory + duplicateHistory + ackedTwice == 0;
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
