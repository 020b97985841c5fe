// The receiver end to end in this process: 1, 8 and 64 test communicators
// at a time, each alarm on a new loopback TCP connection, through the
// listener, the queue and the dispatcher to the TCP automation server, and a
// fast automation client that acknowledges every line at once. Prints
// alarms per second from communicator to automation line and the latency
// from the communicator's send to the line's arrival, p50/p99.
//   build/bin/end_to_end_bench [alarms per run] [seconds per run]
// Direct mode 2 (shared AES cipher, no database), no ticks, tracing and
// alarm logs off. Each run stops at its alarm count or its time.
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
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/StationHooks.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CommonOVLCrypto/Crypt.h"
#include "bench/BenchSupport.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/support/FreePort.h"

namespace {

using testcomm::Bytes;
using Clock = std::chrono::steady_clock;


// Alarm `number` of client `client`: its panel account and the group and
// zone bytes make the automation line unique.
Bytes AlarmBody(int client, std::uint16_t number) {
  Bytes b = testcomm::Body(0x0001, 41, 29);
  const std::uint8_t tail[] = {0x00, 0x71, 0x00, 0x72, 0x70, static_cast<std::uint8_t>(client),
                               0x11, 0x31, static_cast<std::uint8_t>(number >> 8),
                               static_cast<std::uint8_t>(number), 0xB0, 0xBE, 0xEF, 0x00};
  std::memcpy(&b[12], tail, sizeof tail);
  return b;
}

// "01 70CC 18 E131 gG CZZZ" -> "70CC:GZZZ": the line's alarm, whose number
// went into the group's second digit and the zone (body bytes 20 and 21).
std::string KeyOfLine(const std::string& line) {
  return line.size() >= 23 ? line.substr(3, 4) + ":" + line[17] + line.substr(20, 3) : "";
}

std::string KeyOf(int client, std::uint16_t number) {
  char key[16];
  std::snprintf(key, sizeof key, "70%02X:%02X%02X", client & 0xFF, number >> 8, number & 0xFF);
  return key;
}

// The automation software: acknowledges every line at once and notes when
// each alarm line arrived.
class FastAutomation {
 public:
  explicit FastAutomation(int port) : thread_([this, port] { Run(port); }) {}
  ~FastAutomation() {
    stop_.store(true);
    thread_.join();
  }
  std::map<std::string, Clock::time_point> Arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  void Run(int port) {
    int s = -1;
    while (!stop_.load() && (s = testcomm::Connect(port)) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string pending;
    const std::uint8_t ack = 0x06;
    while (!stop_.load() && s >= 0) {
      pollfd p{s, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      const Clock::time_point now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t end; (end = pending.find('\r')) != std::string::npos;) {
        const std::string line = pending.substr(1, end - 1);
        pending.erase(0, end + 1);
        ::send(s, &ack, 1, MSG_NOSIGNAL);
        std::lock_guard lock(mutex_);
        arrivals_.emplace(KeyOfLine(line), now);
      }
    }
    if (s >= 0) ::close(s);
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards arrivals_
  std::map<std::string, Clock::time_point> arrivals_;
  std::thread thread_;
};

struct Sent {
  std::string key;
  Clock::time_point at;
};

// `clients` threads send alarms until the run's count or time is used up;
// returns the alarms acknowledged to the communicators.
std::vector<Sent> Drive(int port, int clients, int alarms, double seconds, const Crypt& cipher) {
  std::atomic<int> remaining{alarms};
  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::vector<Sent>> sent(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint16_t n = 0; remaining.fetch_sub(1) > 0 && Clock::now() < deadline; ++n) {
        const Bytes request = testcomm::Request(AlarmBody(t, n), &cipher);
        const Clock::time_point at = Clock::now();
        const testcomm::Reply r = testcomm::Parse(testcomm::Exchange(port, request), &cipher);
        if (r.ok && r.body.size() == 16 && r.body[15] == 2) {
          sent[static_cast<std::size_t>(t)].push_back({KeyOf(t, n), at});
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<Sent> all;
  for (const auto& v : sent) all.insert(all.end(), v.begin(), v.end());
  return all;
}

void Measure(int clients, int alarms, double seconds, const Crypt& cipher) {
  const int automationPort = testsupport::FreeLoopbackPort();
  // The receiver's own city and CSID are those of the test communicator.
  char ini[320];
  std::snprintf(ini, sizeof ini,
                "[NETWORKCFG]\r\nOVLCSFORMAT_=1\r\nOVLCSRECEIVEMODE_=0\r\nAUTOLISTEN_IP_=127.0.0.1\r\n"
                "AUTOLISTEN_PORT_=%d\r\nALARMHISTORY_SAVE_=2\r\nOVLPCITY_=0012\r\nOVLPCS_=0345\r\n",
                automationPort);
  std::ofstream(std::string(std::getenv("ZARNPC_HOME")) + "ZarnPC.ini") << ini;
  CentralStationTiming timing;
  timing.tickPeriodMs = 0;
  platform::SharedOwner<CentralStation> owner = CentralStation::Make(timing);
  CentralStation& station = *owner;
  PCSProtocol pcs(1);
  pcs.SetHooks(MakeDispatcherHooks(station));
  if (StartListenService(pcs, "127.0.0.1", 0) != 0) {
    std::printf("the listener did not start\n");
    return;
  }
  FastAutomation automation(automationPort);
  // Ready once the automation has answered the first poll.
  const Clock::time_point readyBy = Clock::now() + std::chrono::seconds(10);
  while (!station.CSReady() && Clock::now() < readyBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Clock::time_point start = Clock::now();
  const std::vector<Sent> sent =
      Drive(pcs.Listeners().BoundTcpPort(), clients, alarms, seconds, cipher);
  // Every acknowledged alarm reaches the automation; wait for the last.
  std::map<std::string, Clock::time_point> arrivals;
  const Clock::time_point waitEnd = Clock::now() + std::chrono::seconds(30);
  do {
    arrivals = automation.Arrivals();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (arrivals.size() < sent.size() && Clock::now() < waitEnd);

  std::vector<double> latencies;
  Clock::time_point last = start;
  for (const Sent& s : sent) {
    const auto found = arrivals.find(s.key);
    if (found == arrivals.end()) continue;
    latencies.push_back(std::chrono::duration<double, std::micro>(found->second - s.at).count());
    last = std::max(last, found->second);
  }
  std::sort(latencies.begin(), latencies.end());
  const double span = std::chrono::duration<double>(last - start).count();
  std::printf("%3d clients | %6zu acknowledged, %6zu at the automation | %8.1f alarms/s to the line"
              " | send to line p50 %9.1f us p99 %9.1f us\n",
              clients, sent.size(), latencies.size(), span > 0 ? latencies.size() / span : 0.0,
              latencies.empty() ? 0.0 : latencies[latencies.size() / 2],
              latencies.empty() ? 0.0 : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)]);
  StopListening(pcs);
  station.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  int alarms = argc > 1 ? std::atoi(argv[1]) : 3000;
  double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  alarms = std::clamp(alarms, 1, 10000);  // below the queue's backlog level
  if (seconds <= 0) seconds = 5.0;
  std::string folder;
  if (!bench::Prepare(folder)) {
    std::printf("no private folder or key tables: nothing measured\n");
    return 0;
  }
  DirectMode = 2;
  KeyTable table;
  if (CipherKeyTable(table)) {
    const Crypt shared(table.data() + 128, nullptr, nullptr, kCryptAesDerived);
    std::printf("up to %d alarms or %.1f s per run, loopback TCP, one connection per alarm,"
                " direct mode 2\n",
                alarms, seconds);
    for (int clients : {1, 8, 64}) Measure(clients, alarms, seconds, shared);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
