// The communicator listener under load: 1, 8 and 64 test communicators at a
// time, each alarm on a new loopback TCP connection, against the receiver's
// own listener and handling in this process, and the same client against a
// bare accept-read-reply-close loop (the floor) that sends back the
// receiver's own acknowledgement bytes. Prints acknowledged alarms per second
// and the acknowledgement latency (connect to close) p50/p99 of both, and
// their ratio.
//   build/bin/communicator_bench [alarms per run] [seconds per run]
// The receiver runs in direct mode 2 (shared AES cipher, no database), and,
// when the test cluster is there (source scripts/common.sh;
// start_test_cluster), also in direct mode 0 with a registered communicator
// (look-up and last-heard update per alarm). Each receiver run goes once
// without the alarm queue's journal and once with it, kept in the
// benchmark's private folder. Tracing and alarm logs are off.
// Each run stops at its alarm count or its time, whichever comes first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "bench/BenchSupport.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/Utf16.h"
#include "tests/CentralStation/support/TestCommunicator.h"

namespace {

using testcomm::Bytes;
using Clock = std::chrono::steady_clock;

struct Figures {
  int acknowledged = 0;
  int failed = 0;
  double seconds = 0;
  double p50Us = 0, p99Us = 0;
  double PerSecond() const { return seconds > 0 ? acknowledged / seconds : 0; }
};

// `clients` threads, each sending `request` on a new connection until the
// run's alarms or time are used up; a reply counts when it parses with
// `cipher` into a FULL acknowledgement.
Figures Drive(int port, int clients, int alarms, double maxSeconds, const Bytes& request,
              const Crypt* cipher) {
  std::atomic<int> remaining{alarms};
  std::atomic<int> failed{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxSeconds));
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      std::vector<double>& mine = latencies[static_cast<std::size_t>(t)];
      while (remaining.fetch_sub(1) > 0 && Clock::now() < deadline) {
        const Clock::time_point sent = Clock::now();
        const Bytes raw = testcomm::Exchange(port, request);
        const Clock::time_point done = Clock::now();
        testcomm::Reply r = testcomm::Parse(raw, cipher);
        if (r.ok && r.body.size() == 16 && r.body[0] == 0x80 && r.body[1] == 0x01 &&
            r.body[15] == 2) {
          mine.push_back(std::chrono::duration<double, std::micro>(done - sent).count());
        } else {
          ++failed;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.failed = failed.load();
  std::vector<double> all;
  for (const auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  f.acknowledged = static_cast<int>(all.size());
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    f.p50Us = all[all.size() / 2];
    f.p99Us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return f;
}

// The floor: accepts, reads one whole request (header, then the length it
// announces), sends `reply`, closes. One connection at a time, like the
// receiver's listener.
class BareLoop {
 public:
  explicit BareLoop(Bytes reply) : reply_(std::move(reply)) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(socket_, SOMAXCONN) != 0) {
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~BareLoop() {
    stop_.store(true);
    ::shutdown(socket_, SHUT_RDWR);  // ends the blocked accept
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
  }
  BareLoop(const BareLoop&) = delete;
  BareLoop& operator=(const BareLoop&) = delete;
  int Port() const { return port_; }

 private:
  static bool ReadAll(int s, std::uint8_t* to, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::recv(s, to + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Serve() {
    std::uint8_t buffer[1600];
    while (!stop_.load()) {
      const int c = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (ReadAll(c, buffer, 14)) {
        const std::size_t total = 14 + ((buffer[10] | (buffer[11] << 8)) & 0x1FFF);
        if (total <= sizeof buffer && ReadAll(c, buffer + 14, total - 14)) {
          ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
      }
      ::close(c);
    }
  }

  Bytes reply_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void Put(char16_t (&field)[64], const char* text) {
  std::u16string wide = ToUtf16(text ? text : "");
  std::memset(field, 0, sizeof field);
  std::memcpy(field, wide.data(), std::min<std::size_t>(wide.size(), 63) * sizeof(char16_t));
}

// A 41-byte alarm body with the ACK token 0xBEEF.
Bytes AlarmBody() {
  Bytes b = testcomm::Body(0x0001, 41, 29);
  const std::uint8_t event[] = {0x11, 0x31, 0x00, 0x01, 0xB0, 0xBE, 0xEF, 0x00};
  std::memcpy(&b[18], event, sizeof event);
  return b;
}

void PrintRow(const char* what, int clients, const Figures& receiver, const Figures& floor) {
  std::printf("%-28s %3d clients | receiver %6d acked %9.1f/s p50 %8.1f us p99 %8.1f us"
              " | floor %6d acked %9.1f/s p50 %7.1f us p99 %7.1f us | rate floor/receiver %5.2fx,"
              " p50 receiver/floor %5.2fx\n",
              what, clients, receiver.acknowledged, receiver.PerSecond(), receiver.p50Us,
              receiver.p99Us, floor.acknowledged, floor.PerSecond(), floor.p50Us, floor.p99Us,
              receiver.PerSecond() > 0 ? floor.PerSecond() / receiver.PerSecond() : 0.0,
              floor.p50Us > 0 ? receiver.p50Us / floor.p50Us : 0.0);
  if (receiver.failed + floor.failed > 0) {
    std::printf("%-28s     not acknowledged: receiver %d, floor %d\n", "", receiver.failed,
                floor.failed);
  }
}

// One receiver configuration at 1, 8 and 64 clients, each beside the floor,
// with the queue's journal (in `folder`, as the receiver keeps it) and
// without.
void Measure(const char* what, int directMode, const Bytes& request, const Crypt* cipher,
             int alarms, double seconds, const std::string& folder) {
  DirectMode = directMode;
  PCSProtocol pcs(1);
  if (StartListenService(pcs, "127.0.0.1", 0) != 0) {
    std::printf("%s: the listener did not start\n", what);
    return;
  }
  const int port = pcs.Listeners().BoundTcpPort();
  Bytes reply;
  {
    AlarmQueue queue;
    gpAlarmQueue.Claim(&queue);
    reply = testcomm::Exchange(port, request);
    gpAlarmQueue.Release(&queue);
  }
  testcomm::Reply check = testcomm::Parse(reply, cipher);
  if (!check.ok || check.body.size() != 16) {
    std::printf("%s: the receiver did not acknowledge the alarm (%zu bytes back)\n", what,
                reply.size());
    return;
  }
  BareLoop floor(reply);
  for (int clients : {1, 8, 64}) {
    const Figures bare = Drive(floor.Port(), clients, alarms, seconds, request, cipher);
    for (const bool journal : {false, true}) {
      // A queue per run: the alarms wait in it (no dispatcher), far below
      // its overflow.
      AlarmQueue queue;
      const std::string path = folder + "/" + kAlarmJournalName;
      std::filesystem::remove(path);
      if (journal && queue.KeepInJournal(path) < 0) return;
      gpAlarmQueue.Claim(&queue);
      const Figures receiver = Drive(port, clients, alarms, seconds, request, cipher);
      gpAlarmQueue.Release(&queue);
      PrintRow((std::string(what) + (journal ? ", journal" : "")).c_str(), clients, receiver, bare);
    }
  }
  StopListening(pcs);
}

}  // namespace

int main(int argc, char** argv) {
  int alarms = argc > 1 ? std::atoi(argv[1]) : 4000;
  double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  if (alarms < 1) alarms = 1;
  if (alarms > 12000) alarms = 12000;  // stays below the queue's overflow
  if (seconds <= 0) seconds = 5.0;
  std::string folder;
  if (!bench::Prepare(folder)) {
    std::printf("no private folder or key tables: nothing measured\n");
    return 0;
  }
  std::printf("up to %d alarms or %.1f s per run, loopback TCP, one connection per alarm\n",
              alarms, seconds);
  KeyTable table;
  if (CipherKeyTable(table)) {
    Crypt shared(table.data() + 128, nullptr, nullptr, kCryptAesDerived);
    Measure("direct mode 2, shared AES", 2, testcomm::Request(AlarmBody(), &shared), &shared,
            alarms, seconds, folder);
  }

  if (const char* dsn = std::getenv("ZARNPC_TEST_DSN")) {
    Put(DBDataSource, dsn);
    Put(DBUserName, std::getenv("ZARNPC_TEST_USER"));
    Put(DBPassword, std::getenv("ZARNPC_TEST_PASSWORD"));
    const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0xBE, 0x01,
                                 static_cast<std::uint8_t>(::getpid())};
    char macText[13];
    std::snprintf(macText, sizeof macText, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    Bytes registration = testcomm::Body(0x0005, 292, 280);
    testcomm::Be16(registration, 6, static_cast<std::uint16_t>(0xB000 | (::getpid() & 0xFFF)));
    for (std::size_t i = 0; i < 256; ++i) registration[36 + i] = static_cast<std::uint8_t>(i * 5);
    std::uint16_t status = 0;
    if (PData::FindSubscriberByMAC(macText, status) < 0 &&
        PData::RegisterSubscriber(macText, registration.data()) < 0) {
      std::printf("direct mode 0: the communicator could not be registered\n");
    } else {
      Crypt own(registration.data() + 36 + 128, nullptr, nullptr, kCryptBlowfish);
      Bytes body = AlarmBody();
      std::memcpy(&body[6], &registration[6], 2);  // its account
      Measure("direct mode 0, database", 0, testcomm::Request(body, &own, false, mac), &own,
              alarms, seconds, folder);
    }
    PData::DeleteQueryMaker();
  } else {
    std::printf("no test database (ZARNPC_TEST_DSN): direct mode 0 not measured\n");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
