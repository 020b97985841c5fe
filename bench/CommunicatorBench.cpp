// The communicator listener under load: 1, 8 and 64 test communicators at a
// time, each a MAC of its own sending its alarms one after another, each
// alarm on a new loopback TCP connection, against the receiver's own
// listener and handling in this process, and the same clients against a
// bare accept-read-reply-close loop (the floor, one connection at a time)
// that sends back the receiver's own acknowledgement bytes. Prints
// acknowledged alarms per second and the acknowledgement latency (connect to
// close) p50/p99 of both, and their ratio.
//   build/bin/communicator_bench [alarms per run] [seconds per run]
// The receiver runs in direct mode 2 (shared AES cipher, no database), and,
// when the test cluster is there (source scripts/common.sh;
// start_test_cluster; a cluster with PostgreSQL's default settings), also in
// the default mode (direct mode 0, primary role: subscriber look-up by MAC,
// last-heard update and queueing per alarm) with 64 registered
// communicators. Each receiver run goes once without the alarm queue's
// journal and once with it, kept in the benchmark's private folder. A drain
// empties the queue every 20 ms, as the dispatcher and the alarm-save pass
// would. Tracing and alarm logs are off. Each run stops at its alarm count
// or its time, whichever comes first.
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
#include "tests/integration/support/DbTestEnv.h"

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

// One test communicator: its request (an alarm) and the cipher its reply
// is read with.
struct Sender {
  Bytes request;
  const Crypt* cipher = nullptr;
};

constexpr int kMaxClients = 64;

// `clients` threads, client t sending senders[t]'s request on a new
// connection each time until the run's alarms or time are used up; a reply
// counts when it parses into a FULL acknowledgement.
Figures Drive(int port, int clients, int alarms, double maxSeconds,
              const std::vector<Sender>& senders) {
  std::atomic<int> remaining{alarms};
  std::atomic<int> failed{0};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(maxSeconds));
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      const Sender& sender = senders[static_cast<std::size_t>(t)];
      std::vector<double>& mine = latencies[static_cast<std::size_t>(t)];
      while (remaining.fetch_sub(1) > 0 && Clock::now() < deadline) {
        const Clock::time_point sent = Clock::now();
        const Bytes raw = testcomm::Exchange(port, sender.request);
        const Clock::time_point done = Clock::now();
        testcomm::Reply r = testcomm::Parse(raw, sender.cipher);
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
// announces), sends `reply`, closes. One connection at a time.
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

// Empties the queue every 20 ms while it lives, as the dispatcher and the
// alarm-save pass would, so that a run never reaches the queue's overflow.
class QueueDrain {
 public:
  explicit QueueDrain(AlarmQueue& queue) : queue_(queue), thread_([this] { Run(); }) {}
  ~QueueDrain() {
    stop_.store(true);
    thread_.join();
  }
  QueueDrain(const QueueDrain&) = delete;
  QueueDrain& operator=(const QueueDrain&) = delete;

 private:
  void Run() {
    while (!stop_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      AlarmQueueLock lock(queue_);
      lock.RemoveIf([](const AlarmRec&) { return true; });
    }
  }
  AlarmQueue& queue_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One receiver configuration at 1, 8 and 64 clients, each beside the floor,
// with the queue's journal (in `folder`, as the receiver keeps it) and
// without.
void Measure(const char* what, int directMode, const std::vector<Sender>& senders, int alarms,
             double seconds, const std::string& folder) {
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
    reply = testcomm::Exchange(port, senders[0].request);
    gpAlarmQueue.Release(&queue);
  }
  testcomm::Reply check = testcomm::Parse(reply, senders[0].cipher);
  if (!check.ok || check.body.size() != 16) {
    std::printf("%s: the receiver did not acknowledge the alarm (%zu bytes back)\n", what,
                reply.size());
    return;
  }
  BareLoop floor(reply);
  // The floor sends every client the first communicator's reply.
  std::vector<Sender> floorSenders = senders;
  for (Sender& sender : floorSenders) sender.cipher = senders[0].cipher;
  for (int clients : {1, 8, kMaxClients}) {
    const Figures bare = Drive(floor.Port(), clients, alarms, seconds, floorSenders);
    for (const bool journal : {false, true}) {
      AlarmQueue queue;
      const std::string path = folder + "/" + kAlarmJournalName;
      std::filesystem::remove(path);
      if (journal && queue.KeepInJournal(path) < 0) return;
      gpAlarmQueue.Claim(&queue);
      Figures receiver;
      {
        QueueDrain drain(queue);
        receiver = Drive(port, clients, alarms, seconds, senders);
      }
      gpAlarmQueue.Release(&queue);
      PrintRow((std::string(what) + (journal ? ", journal" : "")).c_str(), clients, receiver, bare);
    }
  }
  StopListening(pcs);
}

}  // namespace

int main(int argc, char** argv) {
  int alarms = argc > 1 ? std::atoi(argv[1]) : 1000000;
  double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  if (alarms < 1) alarms = 1;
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
    std::vector<Sender> senders;
    for (int t = 0; t < kMaxClients; ++t) {
      const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0xBE, 0x02, static_cast<std::uint8_t>(t)};
      senders.push_back({testcomm::Request(AlarmBody(), &shared, false, mac), &shared});
    }
    Measure("direct mode 2, shared AES", 2, senders, alarms, seconds, folder);
  }

  const dbtest::ClusterLogin login = dbtest::TestCluster();
  if (login.Available() && dbtest::ClusterProblem(login).empty()) {
    dbtest::UseCluster(login);
    // As the engine runs it: look-ups answered from the subscriber table,
    // check-ins written after the reply.
    PData::CreateSubscriberTable();
    PData::CreateDeferredCheckIns();
    // 64 registered communicators, each a MAC, account and key of its own.
    std::vector<std::unique_ptr<Crypt>> ciphers;
    std::vector<Sender> senders;
    for (int t = 0; t < kMaxClients; ++t) {
      const dbtest::TestIdentity id = dbtest::NextIdentity(login);
      Bytes registration = testcomm::Body(0x0005, 292, 280);
      testcomm::Be16(registration, 6, id.account);
      for (std::size_t i = 0; i < 256; ++i) {
        registration[36 + i] = static_cast<std::uint8_t>(id.number * 13 + i * 5);
      }
      if (!PData::RegisterSubscriber(id.macText, registration.data()).Ok()) {
        std::printf("direct mode 0: communicator %s could not be registered\n", id.macText);
        return 0;
      }
      ciphers.push_back(std::make_unique<Crypt>(registration.data() + 36 + 128, nullptr, nullptr,
                                                kCryptBlowfish));
      Bytes body = AlarmBody();
      testcomm::Be16(body, 6, id.account);
      senders.push_back({testcomm::Request(body, ciphers.back().get(), false, id.mac),
                         ciphers.back().get()});
    }
    Measure("default mode, database", 0, senders, alarms, seconds, folder);
    PData::FreeDeferredCheckIns();
    PData::FreeSubscriberTable();
    PData::DeleteQueryMaker();
  } else {
    std::printf("no test database (ZARNPC_TEST_DSN): the default mode not measured\n");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
