// The communicator load tool of bench/service_bench: many communicators at
// a time against a running SVCZarn, each alarm on a new loopback TCP
// connection and every reply checked, driven by a few threads of
// non-blocking sockets so that the tool is never what a figure measures.
//   service_load register PORT FIRST COUNT [SUPERVISION]
//     registers subscribers FIRST..FIRST+COUNT-1 (each a MAC and panel account of its
//     own; the registration is enciphered with the default key, as a new
//     communicator's is), trying a refused one again a second later, and
//     prints how many the receiver took. Each is to check in every
//     SUPERVISION seconds (90).
//   service_load reregister PORT FIRST COUNT [SUPERVISION]
//     the same subscribers, registered already, register again (each
//     enciphered with its own key), as they do after an outage.
//   service_load subscribers FIRST COUNT [SUPERVISION]
//     makes the same subscribers without the protocol, with the procedure
//     a registration calls (sp_SaveSubscriberSQLNowSecure) on the
//     receiver's own database login ($ZARNPC_ETC), several calls at once:
//     a registration through the protocol also raises an event alarm that
//     the receiver hands to the automation, and it holds registrations back
//     while those wait, which bounds how fast an installation is made that
//     way.
//   service_load alarms PORT MODE CLIENTS SECONDS SUBSCRIBERS [LINES]
//     CLIENTS communicators at a time send alarms for SECONDS, first to the
//     floor (a bare accept-read-reply-close server, one connection at a
//     time, in a process of its own, sending back the receiver's own
//     acknowledgement), then to the receiver. MODE 0: subscriber n (picked
//     at random among SUBSCRIBERS, none twice at once) with its own key;
//     MODE 2: the shared AES key of direct mode 2. With LINES (what
//     `test_automation --times` writes), waits until every acknowledged
//     alarm has reached the automation and prints the line rate and the
//     time from the communicator's connect to the line's arrival.
//   service_load stream PORT CLIENTS RATE BEFORE DOWN AFTER LINES STOP START HISTORY [FAULT]
//     CLIENTS registered subscribers (0..CLIENTS-1) send a steady stream of
//     RATE alarms a second for BEFORE seconds, then the shell command STOP
//     stops the database (or makes the fault FAULT names, printed with its
//     times), START starts it DOWN seconds later, and the
//     stream goes on for AFTER seconds; an alarm not acknowledged is sent
//     again at the communicator's next turn. Prints per 10 s what was
//     acknowledged and how fast, then acknowledged, delivered (LINES, as
//     `test_automation --times` writes them), stored (the shell command
//     HISTORY prints the history's rows: account, a blank, automation
//     text) and twice (ServiceStream.cpp).
//   service_load stall PORT CLIENTS RATE SECONDS DELAYED_AT HANG LINES
//     direct mode 1: CLIENTS communicators (the shared AES key) send a
//     steady stream of RATE alarms a second for SECONDS; at DELAYED_AT one
//     more sends a delayed alarm due at once. Prints per second what was
//     acknowledged and how fast, then the whole run and the HANG seconds
//     from the delayed alarm's line at the automation (LINES, as
//     `test_automation --times` writes them) on, while the automation's ACK
//     updates its shared-alarm row (ServiceStall.cpp).
//   service_load supervise PORT FIRST COUNT RATE SECONDS
//     supervision messages from subscribers FIRST..FIRST+COUNT-1 in turn,
//     RATE a second for SECONDS (ServiceSupervision.cpp).
//   service_load silent PORT FIRST COUNT SUPERVISION WATCH LINES
//     subscribers FIRST..FIRST+COUNT-1 register as new communicators that
//     check in every SUPERVISION seconds and are never heard again; for
//     WATCH seconds the automation lines (LINES) are read for their Comm
//     Fail events (ServiceSupervision.cpp).
//   service_load lines PORT SECONDS
//     the floor of the automation lines: a bare server on PORT that sends
//     an alarm line to the one automation client that connects (such as
//     `test_automation PORT`) and waits for its answer, one line at a
//     time as the receiver's TCP automation server does, for SECONDS, then
//     prints lines per second and the send-to-answer p50/p99.
// The key material comes from $ZARNPC_ETC/install.conf; with SERVICE_PID
// set, the receiver's processor time during the run is shown. Exit code 0
// when the run could be made (refusals are figures, not failures).
#include "bench/ServiceLoad.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CommonOVLCrypto/Crypt.h"
#include "bench/BenchSupport.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "foundation/HexText.h"
#include "foundation/InstallSettings.h"
#include "tests/CentralStation/support/TestTraffic.h"

namespace serviceload {

void SubscriberMac(int n, std::uint8_t mac[6]) {
  const std::uint8_t m[6] = {0x02, 0xA4, 0xE7, static_cast<std::uint8_t>(n >> 16),
                             static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  std::memcpy(mac, m, 6);
}
testcomm::Ids SubscriberIds(int n) {
  return {kCity, static_cast<std::uint16_t>(kCsid + n / kAccountsPerCsid),
          static_cast<std::uint16_t>(0x1000 + n % kAccountsPerCsid)};
}
void KeyData(int n, std::uint8_t out[256]) {
  for (int k = 0; k < 256; ++k) out[k] = static_cast<std::uint8_t>((n % kKeys) * 31 + k * 7 + 1);
}

bool Ciphers::Make() {
  InstallSettings install;
  KeyTable table;
  if (!ReadInstallSettings(install).ok()) return false;
  SetCipherKeyMaterial(install);
  if (!CipherKeyTable(table)) return false;
  standard = std::make_unique<Crypt>(table.data() + 128, nullptr, nullptr, kCryptBlowfish);
  shared = std::make_unique<Crypt>(table.data() + 128, nullptr, nullptr, kCryptAesDerived);
  for (int k = 0; k < kKeys; ++k) {
    std::uint8_t data[256];
    KeyData(k, data);
    own.push_back(std::make_unique<Crypt>(data + 128, nullptr, nullptr, kCryptBlowfish));
  }
  return true;
}

double Percentile(std::vector<double>& v, int p) {
  if (v.empty()) return 0;
  const std::size_t at = std::min(v.size() - 1, v.size() * static_cast<std::size_t>(p) / 100);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(at), v.end());
  return v[at];
}

void ReadLines(const std::string& path, std::streamoff& offset,
               std::map<std::string, std::deque<long long>>& arrivals, long& count) {
  std::ifstream in(path);
  in.seekg(offset);
  std::string text;
  while (std::getline(in, text)) {
    if (in.eof()) break;  // a line still being written
    offset = in.tellg();
    long long ns = 0;
    char answer[8];
    int used = 0;
    if (std::sscanf(text.c_str(), "%lld %7s %n", &ns, answer, &used) < 2) continue;
    arrivals[testcomm::KeyOfLine(text.substr(static_cast<std::size_t>(used)))].push_back(ns);
    ++count;
  }
}

std::streamoff FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

}  // namespace serviceload

namespace {

using namespace serviceload;

constexpr int kMaxThreads = 4;
constexpr int kMakers = 32;  // procedure calls at once when subscribers are made
constexpr auto kGuard = std::chrono::seconds(10);  // a connection left unanswered this long fails

// One exchange the tool makes: the request, and what is done with the
// reply (all bytes up to the receiver's close, empty on failure) and the
// time from the connect to the close.
struct Work {
  Bytes request;
  std::function<void(const Bytes& reply, double micros)> done;
};

// `clients` exchanges at a time, spread over at most four threads each
// with its own epoll set, each slot starting its next exchange (from
// `next`, which returns false when the slot is to stop) as soon as the
// last one ended.
class Load {
 public:
  Load(int port, int clients, std::function<bool(int slot, Work&)> next)
      : port_(port), clients_(clients), next_(std::move(next)) {}

  void Run() {
    const int threads = std::min(clients_, kMaxThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([this, t, threads] { RunThread(t, threads); });
    }
    for (std::thread& t : pool) t.join();
  }

 private:
  struct Slot {
    int index = 0;
    int fd = -1;
    bool sending = true;
    Work work;
    Bytes reply;
    Clock::time_point start;
  };

  bool Start(int epoll, Slot& s) {
    s.reply.clear();
    if (!next_(s.index, s.work)) return false;
    s.start = Clock::now();
    s.sending = true;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s.fd < 0 || (::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
                     errno != EINPROGRESS)) {
      Finish(s, false);
      return Start(epoll, s);
    }
    epoll_event e{};
    e.events = EPOLLOUT;
    e.data.ptr = &s;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, s.fd, &e);
    return true;
  }

  void Finish(Slot& s, bool ok) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - s.start).count();
    if (!ok) s.reply.clear();
    s.work.done(s.reply, micros);
  }

  // The slot's socket is ready: sends the request, or reads what came.
  // True while the exchange goes on.
  bool Step(int epoll, Slot& s) {
    if (s.sending) {
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0 || ::send(s.fd, s.work.request.data(), s.work.request.size(), MSG_NOSIGNAL) !=
                            static_cast<ssize_t>(s.work.request.size())) {
        Finish(s, false);
        return false;
      }
      s.sending = false;
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.ptr = &s;
      ::epoll_ctl(epoll, EPOLL_CTL_MOD, s.fd, &e);
      return true;
    }
    std::uint8_t buffer[2048];
    for (;;) {
      const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        s.reply.insert(s.reply.end(), buffer, buffer + n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      Finish(s, n == 0 || errno == ECONNRESET);
      return false;
    }
  }

  void RunThread(int thread, int threads) {
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::deque<Slot> slots;  // stable addresses for epoll's data
    int active = 0;
    for (int i = thread; i < clients_; i += threads) {
      slots.emplace_back();
      slots.back().index = i;
      active += Start(epoll, slots.back());
    }
    epoll_event events[64];
    while (active > 0) {
      const int n = ::epoll_wait(epoll, events, 64, 100);
      for (int i = 0; i < n; ++i) {
        Slot& s = *static_cast<Slot*>(events[i].data.ptr);
        if (!Step(epoll, s) && !Start(epoll, s)) --active;
      }
      const Clock::time_point now = Clock::now();
      for (Slot& s : slots) {
        if (s.fd >= 0 && now - s.start > kGuard) {
          Finish(s, false);
          if (!Start(epoll, s)) --active;
        }
      }
    }
    ::close(epoll);
  }

  const int port_;
  const int clients_;
  std::function<bool(int, Work&)> next_;
};

struct Figures {
  // Refused: every alarm not acknowledged FULL; unanswered: those of them
  // whose connection closed (or timed out) without a byte of reply, as a
  // receiver that is not ready refuses.
  long acknowledged = 0, refused = 0, unanswered = 0;
  double seconds = 0;
  double p50Us = 0, p99Us = 0;
  double cpuSeconds = 0;  // the tool's own
  double PerSecond() const { return seconds > 0 ? acknowledged / seconds : 0; }
};


double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The processor seconds the process `pid` has used, 0 when unknown.
double OtherCpuSeconds(long pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0;
  unsigned long user = 0, system = 0;
  // Fields after the name: state, then ten more, then utime and stime.
  if (std::sscanf(text.c_str() + paren + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                  &user, &system) != 2) {
    return 0;
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}


// A new communicator enciphers its registration with the default key, a
// registered one with its own.
const Crypt* RegistrationCipher(int n, bool known, const Ciphers& ciphers) {
  return known ? ciphers.own[static_cast<std::size_t>(n % kKeys)].get() : ciphers.standard.get();
}

Bytes RegistrationRequest(int n, bool known, int supervision, const Ciphers& ciphers) {
  const testcomm::Ids ids = SubscriberIds(n);
  std::uint8_t mac[6], key[256];
  SubscriberMac(n, mac);
  KeyData(n, key);
  return testcomm::Request(testcomm::RegistrationBody(ids, key, static_cast<std::uint32_t>(supervision)),
                           RegistrationCipher(n, known, ciphers), false, mac);
}

int Register(int port, int first, int count, bool known, int supervision, const Ciphers& ciphers) {
  // The receiver answers once the automation is connected: the first
  // subscriber is tried alone until it is taken.
  bool taken = false;
  for (int tries = 0; tries < 60 && !taken; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    taken = testcomm::IsRegistered(
        testcomm::Parse(testcomm::Exchange(port, RegistrationRequest(first, known, supervision, ciphers)),
                        RegistrationCipher(first, known, ciphers)));
  }
  std::vector<int> pending;
  for (int n = first + 1; n < first + count; ++n) pending.push_back(n);
  std::atomic<int> registered{taken ? 1 : 0}, refused{taken ? 0 : 1};
  const Clock::time_point start = Clock::now();
  // A registration refused (the receiver holds back while its queue takes
  // the registrations' event alarms to the automation) is tried again in
  // the next round, a second later, while rounds still register some.
  for (std::size_t before = 0; !pending.empty() && pending.size() != before;) {
    if (before != 0) std::this_thread::sleep_for(std::chrono::seconds(1));
    before = pending.size();
    std::mutex refusedLock;  // guards again
    std::vector<int> again;
    std::atomic<std::size_t> next{0};
    Load load(port, static_cast<int>(std::min<std::size_t>(pending.size(), 64)), [&](int, Work& w) {
      const std::size_t at = next.fetch_add(1);
      if (at >= pending.size()) return false;
      const int n = pending[at];
      w.request = RegistrationRequest(n, known, supervision, ciphers);
      w.done = [&, n](const Bytes& reply, double) {
        if (testcomm::IsRegistered(testcomm::Parse(reply, RegistrationCipher(n, known, ciphers)))) {
          ++registered;
          return;
        }
        ++refused;
        std::lock_guard lock(refusedLock);
        again.push_back(n);
      };
      return true;
    });
    load.Run();
    pending.swap(again);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("registered %d of %d subscribers in %.1f s (%.0f/s), refused %d times (tried again)\n",
              registered.load(), count, seconds, registered.load() / seconds, refused.load());
  return registered.load() == count ? 0 : 1;
}

int MakeSubscribers(int first, int count, int supervision) {
  // The working key table enciphers the stored key data, as in the receiver.
  if (!bench::UseReceiverInstallation()) return 2;
  QueryMaker qm;
  if (!QueryMaker::getDBValid()) {
    std::fprintf(stderr, "service_load: the receiver's database does not answer\n");
    return 2;
  }
  std::atomic<int> next{first}, made{0};
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> makers;
  for (int t = 0; t < kMakers; ++t) {
    makers.emplace_back([&] {
      for (int n = next++; n < first + count; n = next++) {
        std::uint8_t mac[6], key[256];
        SubscriberMac(n, mac);
        KeyData(n, key);
        char macText[13];
        MACToText(mac, macText);
        if (qm.Subscribers()
                .SaveSubscriber(macText, 0,
                                testcomm::RegistrationBody(SubscriberIds(n), key,
                                                           static_cast<std::uint32_t>(supervision))
                                    .data(),
                                DbId::None())
                .Ok()) {
          ++made;
        }
      }
    });
  }
  for (std::thread& t : makers) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("made %d of %d subscribers with sp_SaveSubscriberSQLNowSecure in %.1f s (%.0f/s, %d calls at once)\n",
              made.load(), count, seconds, made.load() / seconds, kMakers);
  return made.load() == count ? 0 : 1;
}

// What one alarm run sent and got back.
struct Sent {
  std::string key;
  Clock::time_point at;
};

class AlarmRun {
 public:
  // With `replyCipher`, every reply is read with it (the floor's replies
  // are all one subscriber's).
  AlarmRun(int mode, int clients, int subscribers, const Ciphers& ciphers,
           const Crypt* replyCipher = nullptr)
      : mode_(mode), clients_(clients), subscribers_(subscribers), ciphers_(ciphers),
        replyCipher_(replyCipher),
        busy_(static_cast<std::size_t>(subscribers)), numbers_(static_cast<std::size_t>(subscribers)),
        latencies_(static_cast<std::size_t>(clients)), sent_(static_cast<std::size_t>(clients)),
        random_(static_cast<std::size_t>(clients)) {
    for (int c = 0; c < clients; ++c) random_[static_cast<std::size_t>(c)].seed(0x5EED + c);
    std::mt19937 numbers(static_cast<unsigned>(::getpid()));
    for (auto& n : numbers_) n = static_cast<std::uint16_t>(numbers());
    for (auto& b : busy_) b.store(false);
  }

  // The request of the next alarm of a subscriber no other slot holds now.
  void Next(int slot, Work& w) {
    auto& random = random_[static_cast<std::size_t>(slot)];
    int n = slot;
    if (subscribers_ > clients_) {
      std::uniform_int_distribution<int> pick(0, subscribers_ - 1);
      bool expected = false;
      do {
        n = pick(random);
        expected = false;
      } while (!busy_[static_cast<std::size_t>(n)].compare_exchange_strong(expected, true));
    }
    const std::uint16_t number = numbers_[static_cast<std::size_t>(n)]++;
    std::uint8_t mac[6];
    SubscriberMac(n, mac);
    const testcomm::Ids ids = SubscriberIds(n);
    const Crypt* cipher = CipherOf(n);
    w.request = testcomm::Request(testcomm::AlarmBody(ids, number), cipher, false, mac);
    const Clock::time_point at = Clock::now();
    w.done = [this, slot, n, cipher, number, at, ids](const Bytes& reply, double micros) {
      const testcomm::Reply r = testcomm::Parse(reply, replyCipher_ ? replyCipher_ : cipher);
      if (testcomm::IsFullAck(r)) {
        latencies_[static_cast<std::size_t>(slot)].push_back(micros);
        sent_[static_cast<std::size_t>(slot)].push_back({testcomm::AlarmKey(ids.account, number), at});
        std::call_once(firstOnce_, [&] { first_ = reply; });
      } else {
        refused_.fetch_add(1);
        if (reply.empty()) unanswered_.fetch_add(1);
      }
      busy_[static_cast<std::size_t>(n)].store(false);
    };
  }

  Figures Drive(int port, double seconds, long limit = -1) {
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::atomic<long> remaining{limit};
    Load load(port, clients_, [&](int slot, Work& w) {
      if (Clock::now() >= deadline || (limit >= 0 && remaining.fetch_sub(1) <= 0)) return false;
      Next(slot, w);
      return true;
    });
    load.Run();
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
    std::vector<double> all;
    for (const auto& v : latencies_) all.insert(all.end(), v.begin(), v.end());
    f.acknowledged = static_cast<long>(all.size());
    f.refused = refused_.load();
    f.unanswered = unanswered_.load();
    f.p50Us = Percentile(all, 50);
    f.p99Us = Percentile(all, 99);
    return f;
  }

  std::vector<Sent> AllSent() const {
    std::vector<Sent> all;
    for (const auto& v : sent_) all.insert(all.end(), v.begin(), v.end());
    return all;
  }
  const Bytes& FirstReply() const { return first_; }
  const Crypt* CipherOf(int subscriber) const {
    return mode_ == 2 ? ciphers_.shared.get() : ciphers_.own[static_cast<std::size_t>(subscriber % kKeys)].get();
  }

 private:
  const int mode_, clients_, subscribers_;
  const Ciphers& ciphers_;
  const Crypt* const replyCipher_;
  std::vector<std::atomic<bool>> busy_;
  std::vector<std::uint16_t> numbers_;
  std::vector<std::vector<double>> latencies_;  // per slot, so no lock is shared
  std::vector<std::vector<Sent>> sent_;
  std::vector<std::mt19937> random_;
  std::atomic<long> refused_{0}, unanswered_{0};
  std::once_flag firstOnce_;
  Bytes first_;  // set by the slot that got the first acknowledgement
};

// The floor, in a child process: a listening socket on a free loopback
// port, accept-read-reply-close one connection at a time.
class Floor {
 public:
  explicit Floor(const Bytes& reply) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s, SOMAXCONN) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (s >= 0) ::close(s);
      return;
    }
    port_ = ntohs(a.sin_port);
    child_ = ::fork();
    if (child_ == 0) Serve(s, reply);
    ::close(s);
  }
  ~Floor() {
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      ::waitpid(child_, nullptr, 0);
    }
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;
  int Port() const { return child_ > 0 ? port_ : 0; }

 private:
  static bool ReadAll(int s, std::uint8_t* to, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::recv(s, to + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  [[noreturn]] static void Serve(int s, const Bytes& reply) {
    std::uint8_t buffer[1600];
    for (;;) {
      const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      if (ReadAll(c, buffer, 14)) {
        const std::size_t total = 14 + ((buffer[10] | (buffer[11] << 8)) & 0x1FFF);
        if (total <= sizeof buffer && ReadAll(c, buffer + 14, total - 14)) {
          ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
      }
      ::close(c);
    }
  }
  int port_ = 0;
  pid_t child_ = -1;
};

// The floor of the automation lines: one line out, one answer byte back,
// as fast as the client answers. Returns 0 when a client connected and
// answered.
int LineFloor(int port, double seconds) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (s < 0 || ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) {
    std::fprintf(stderr, "service_load: cannot listen on port %d\n", port);
    if (s >= 0) ::close(s);
    return 2;
  }
  const int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(s);
  if (c < 0) return 2;
  const std::string line = "\n01 0071 18 E130 01 C001\r";
  std::vector<double> roundTrips;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds));
  for (Clock::time_point now = start; now < end; now = Clock::now()) {
    std::uint8_t answer = 0;
    if (::send(c, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()) ||
        ::recv(c, &answer, 1, 0) != 1) {
      break;
    }
    roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - now).count());
  }
  ::close(c);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const std::size_t count = roundTrips.size();
  const double p50 = Percentile(roundTrips, 50), p99 = Percentile(roundTrips, 99);
  std::printf("    line floor %9zu lines %9.0f/s  send to answer p50 %7.3f ms p99 %7.3f ms\n", count,
              took > 0 ? count / took : 0.0, p50, p99);
  return count > 0 ? 0 : 2;
}


// Waits until every acknowledged alarm's line has come (or none came for
// 20 s) and prints the line rate and the connect-to-line time.
void AutomationFigures(const std::string& path, std::streamoff offset, const std::vector<Sent>& sent,
                       Clock::time_point start) {
  std::map<std::string, std::deque<long long>> arrivals;
  long count = 0;
  Clock::time_point lastNew = Clock::now();
  while (count < static_cast<long>(sent.size()) && Clock::now() - lastNew < std::chrono::seconds(20)) {
    const long before = count;
    ReadLines(path, offset, arrivals, count);
    if (count != before) lastNew = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::vector<double> latencies;
  long long last = start.time_since_epoch().count();
  std::vector<Sent> ordered = sent;
  std::sort(ordered.begin(), ordered.end(), [](const Sent& a, const Sent& b) { return a.at < b.at; });
  for (const Sent& s : ordered) {
    auto found = arrivals.find(s.key);
    if (found == arrivals.end() || found->second.empty()) continue;
    const long long ns = found->second.front();
    found->second.pop_front();
    latencies.push_back(static_cast<double>(ns - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     s.at.time_since_epoch()).count()) / 1000.0);
    last = std::max(last, ns);
  }
  const double span = static_cast<double>(last - std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                     start.time_since_epoch()).count()) / 1e9;
  const std::size_t matched = latencies.size();
  const double p50 = Percentile(latencies, 50), p99 = Percentile(latencies, 99);
  std::printf("    automation: %zu of %zu acknowledged alarms as lines (%ld lines in all), %.0f lines/s"
              " from the first connect to the last line, connect to line p50 %.1f ms p99 %.1f ms\n",
              matched, sent.size(), count, span > 0 ? matched / span : 0.0, p50 / 1000, p99 / 1000);
  if (matched < sent.size()) std::printf("    automation: %zu ACKNOWLEDGED ALARMS NOT AT THE AUTOMATION\n",
                                         sent.size() - matched);
}

void PrintFigures(const char* what, const Figures& f) {
  std::printf("    %-8s %8ld acknowledged %9.0f/s  p50 %7.2f ms  p99 %7.2f ms  refused %ld (%ld unanswered)"
              "  (tool: %.1f us of processor per alarm, so %.0f/s at most on %d threads)\n",
              what, f.acknowledged, f.PerSecond(), f.p50Us / 1000, f.p99Us / 1000, f.refused,
              f.unanswered,
              f.acknowledged > 0 ? f.cpuSeconds * 1e6 / static_cast<double>(f.acknowledged) : 0.0,
              f.cpuSeconds > 0 ? static_cast<double>(f.acknowledged) / f.cpuSeconds * kMaxThreads : 0.0,
              kMaxThreads);
}

int Alarms(int port, int mode, int clients, double seconds, int subscribers, const char* lines,
           const Ciphers& ciphers) {
  const long servicePid = std::getenv("SERVICE_PID") ? std::atol(std::getenv("SERVICE_PID")) : 0;
  // One alarm first, for the acknowledgement the floor sends back.
  // The receiver answers once the automation is connected: a few tries.
  AlarmRun probe(mode, 1, 1, ciphers);
  for (int tries = 0; tries < 60 && probe.FirstReply().empty(); ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    probe.Drive(port, 10, 1);
  }
  if (probe.FirstReply().empty()) {
    std::printf("    the receiver did not acknowledge an alarm: nothing measured\n");
    return 1;
  }
  Figures floor;
  {
    Floor server(probe.FirstReply());
    if (server.Port() == 0) return 1;
    // Every floor reply is the probe's, read with the probe's key.
    AlarmRun floorRun(mode, clients, clients, ciphers, probe.CipherOf(0));
    floor = floorRun.Drive(server.Port(), seconds);
  }
  const std::streamoff offset = lines ? FileSize(lines) : 0;
  AlarmRun run(mode, clients, std::max(clients, subscribers), ciphers);
  const double serviceBefore = OtherCpuSeconds(servicePid);
  const Clock::time_point start = Clock::now();
  const Figures receiver = run.Drive(port, seconds);
  const double serviceCpu = OtherCpuSeconds(servicePid) - serviceBefore;
  PrintFigures("floor", floor);
  PrintFigures("receiver", receiver);
  std::printf("    ratio receiver/floor %.2f", floor.PerSecond() > 0 ? receiver.PerSecond() / floor.PerSecond() : 0.0);
  if (servicePid > 0) std::printf(", receiver used %.2f cores", serviceCpu / receiver.seconds);
  std::printf("\n");
  if (lines) AutomationFigures(lines, offset, run.AllSent(), start);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "subscribers" && (argc == 4 || argc == 5)) {
    return MakeSubscribers(std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 90);
  }
  const int port = argc > 2 ? std::atoi(argv[2]) : 0;
  if (command == "lines" && argc == 4 && port > 0 && std::atof(argv[3]) > 0) {
    return LineFloor(port, std::atof(argv[3]));
  }
  Ciphers ciphers;
  if (!ciphers.Make()) {
    std::fprintf(stderr, "service_load: cannot read the installation file of $ZARNPC_ETC\n");
    return 2;
  }
  if ((command == "register" || command == "reregister") && (argc == 5 || argc == 6) && port > 0) {
    return Register(port, std::atoi(argv[3]), std::atoi(argv[4]), command == "reregister",
                    argc == 6 ? std::atoi(argv[5]) : 90, ciphers);
  }
  if (command == "stream" && (argc == 12 || argc == 13) && port > 0) {
    serviceload::StreamPlan plan;
    plan.port = port;
    plan.clients = std::atoi(argv[3]);
    plan.rate = std::atof(argv[4]);
    plan.before = std::atof(argv[5]);
    plan.down = std::atof(argv[6]);
    plan.after = std::atof(argv[7]);
    plan.lines = argv[8];
    plan.stopCommand = argv[9];
    plan.startCommand = argv[10];
    plan.historyCommand = argv[11];
    if (argc == 13) plan.fault = argv[12];
    if (plan.clients > 0 && plan.rate > 0 && plan.before >= 0 && plan.down >= 0 && plan.after >= 0) {
      return serviceload::Stream(plan, ciphers);
    }
  }
  if (command == "stall" && argc == 9 && port > 0) {
    serviceload::StallPlan plan;
    plan.port = port;
    plan.clients = std::atoi(argv[3]);
    plan.rate = std::atof(argv[4]);
    plan.seconds = std::atof(argv[5]);
    plan.delayedAt = std::atof(argv[6]);
    plan.hangSeconds = std::atof(argv[7]);
    plan.lines = argv[8];
    if (plan.clients > 0 && plan.rate > 0 && plan.delayedAt >= 0 && plan.seconds > plan.delayedAt &&
        plan.hangSeconds > 0) {
      return serviceload::Stall(plan, ciphers);
    }
  }
  if (command == "supervise" && argc == 7 && port > 0) {
    const SupervisionPlan plan{port, std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]),
                               std::atof(argv[6])};
    if (plan.count > 0 && plan.rate > 0 && plan.seconds > 0) return Supervise(plan, ciphers);
  }
  if (command == "silent" && argc == 8 && port > 0) {
    const SilentPlan plan{port, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                          std::atoi(argv[6]), argv[7]};
    if (plan.count > 0 && plan.supervision > 0 && plan.watch > 0) return Silent(plan, ciphers);
  }
  if (command == "alarms" && (argc == 7 || argc == 8) && port > 0) {
    const int mode = std::atoi(argv[3]), clients = std::atoi(argv[4]), subscribers = std::atoi(argv[6]);
    const double seconds = std::atof(argv[5]);
    if ((mode == 0 || mode == 2) && clients > 0 && seconds > 0) {
      return Alarms(port, mode, clients, seconds, subscribers, argc == 8 ? argv[7] : nullptr, ciphers);
    }
  }
  std::fprintf(stderr,
               "usage: service_load register|reregister PORT FIRST COUNT [SUPERVISION]\n"
               "       service_load subscribers FIRST COUNT [SUPERVISION]\n"
               "       service_load supervise PORT FIRST COUNT RATE SECONDS\n"
               "       service_load silent PORT FIRST COUNT SUPERVISION WATCH LINES\n"
               "       service_load alarms PORT MODE CLIENTS SECONDS SUBSCRIBERS [LINES]\n"
               "       service_load lines PORT SECONDS\n"
               "       service_load stream PORT CLIENTS RATE BEFORE DOWN AFTER LINES STOP START HISTORY [FAULT]\n"
               "       service_load stall PORT CLIENTS RATE SECONDS DELAYED_AT HANG LINES\n");
  return 2;
}
