#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "platform/SteadyClock.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

// The TCP listener under clients that send slowly or not at all, under more
// clients than it has room for, and with several connections of one MAC at
// once. The communicators speak plain (unenciphered) direct-mode messages,
// so no database is involved.
namespace {

using testcomm::Bytes;
using testsupport::WaitUntil;

constexpr std::uint8_t kMacA[6] = {0x02, 0xA4, 0xE7, 0x00, 0x00, 0x0A};
constexpr std::uint8_t kMacB[6] = {0x02, 0xA4, 0xE7, 0x00, 0x00, 0x0B};
constexpr std::uint16_t kAccountA = 0x000A;
constexpr std::uint16_t kAccountB = 0x000B;

// A plain alarm request from `mac` with `account` and sequence 1.
Bytes AlarmFrom(const std::uint8_t mac[6], std::uint16_t account) {
  Bytes body = testcomm::Body(0x0001, 41, 29);
  testcomm::Be16(body, 6, account);
  testcomm::Be16(body, 8, 1);
  return testcomm::Request(body, nullptr, false, mac);
}

bool Acknowledged(const Bytes& reply) {
  testcomm::Reply r = testcomm::Parse(reply, nullptr);
  return r.ok && r.body.size() == 16 && testcomm::GetBe16(r.body, 0) == 0x8001;
}

// Whether the receiver has closed its end of `s`, without waiting.
bool ClosedByReceiver(int s) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::recv(s, &c, 1, MSG_DONTWAIT) <= 0;
}

// Lowers the soft descriptor limit of the process for its life.
class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~SoftFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftFileLimit(const SoftFileLimit&) = delete;
  SoftFileLimit& operator=(const SoftFileLimit&) = delete;
  bool Ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

// The lowest descriptor number free now: a limit there leaves none free.
rlim_t LowestFreeDescriptor() {
  const int probe = ::dup(0);
  ::close(probe);
  return static_cast<rlim_t>(probe);
}

class ListenerLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::UseListenerEngine(0, queue_, globals_);  // Listen sets the direct mode
  }
  void TearDown() override {
    pcs_.reset();
    for (int s : sockets_) ::close(s);
  }

  void Listen(int directMode, int deadlineMs, int idleMs, PCSDispatcherHooks hooks = {},
              platform::SteadyClock& clock = platform::RealSteadyClock()) {
    DirectMode = directMode;
    pcs_ = std::make_unique<PCSProtocol>(1, platform::SystemClock(), clock);
    pcs_->SetHooks(std::move(hooks));
    pcs_->SetRequestDeadlineMs(deadlineMs);
    pcs_->SetIdleTimeoutMs(idleMs);
    ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
    port_ = pcs_->Listeners().BoundTcpPort();
  }
  int Open() {
    const int s = testcomm::Connect(port_);
    if (s >= 0) sockets_.push_back(s);
    return s;
  }
  // `count` connections that send nothing, each accepted before the next.
  std::vector<int> OpenIdle(int count) {
    std::vector<int> idle;
    for (int i = 0; i < count; ++i) {
      idle.push_back(Open());
      EXPECT_TRUE(WaitUntil([&] { return OpenConnections() == static_cast<int>(idle.size()); }));
    }
    return idle;
  }
  int OpenConnections() const { return pcs_->Listeners().openConnections.load(); }

  testsupport::TempHome home_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  std::unique_ptr<PCSProtocol> pcs_;  // ends before the guard
  std::vector<int> sockets_;
  int port_ = 0;
};

// With deadlines far beyond the test, a client that has sent part of its
// request and a crowd of clients that sent nothing are still open when
// another communicator's alarm has been acknowledged.
TEST_F(ListenerLoadTest, SlowAndIdleClientsDoNotHoldBackAnotherCommunicator) {
  Listen(2, 600000, 600000);
  OpenIdle(100);
  const int trickler = Open();
  const Bytes partial = AlarmFrom(kMacA, kAccountA);
  ASSERT_EQ(::send(trickler, partial.data(), 20, MSG_NOSIGNAL), 20);
  EXPECT_TRUE(Acknowledged(testcomm::Exchange(port_, AlarmFrom(kMacB, kAccountB))));
  EXPECT_FALSE(ClosedByReceiver(trickler));
  EXPECT_TRUE(WaitUntil([&] { return OpenConnections() == 101; }));
}

// A client that keeps sending one byte at a time is closed once its request
// is past its deadline, although every byte arrives well within it; idle
// clients are closed at their time-out; another communicator is served
// meanwhile.
TEST_F(ListenerLoadTest, TricklerClosedAtItsDeadlineIdleClientsAtTheirTimeOut) {
  clsTrace trace;
  testsupport::TraceLines lines;
  trace.SetWindow(true, &lines);
  platform::ManualSteadyClock clock;
  Listen(2, 300, 900, {}, clock);
  const std::vector<int> idle = OpenIdle(20);
  const int trickler = Open();
  Bytes header = AlarmFrom(kMacA, kAccountA);
  header.resize(14);
  testcomm::Le16(header, 10, 1500 - 14);  // announces the largest request
  ASSERT_EQ(::send(trickler, header.data(), header.size(), MSG_NOSIGNAL), 14);
  // Every client was accepted, and the trickler's request begun, at 0 ms.
  ASSERT_TRUE(lines.Await("PCS: TCP recvd 14 header bytes"));
  const std::uint8_t byte = 0;
  for (int i = 0; i < 13; ++i) {  // a byte every 23 ms, up to 299 ms
    ASSERT_EQ(::send(trickler, &byte, 1, MSG_NOSIGNAL), 1);
    clock.Advance(std::chrono::milliseconds(23));
  }
  EXPECT_TRUE(Acknowledged(testcomm::Exchange(port_, AlarmFrom(kMacB, kAccountB))));
  EXPECT_FALSE(ClosedByReceiver(trickler)) << "closed at 299 ms of 300";

  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(WaitUntil([&] { return ClosedByReceiver(trickler); }));
  EXPECT_TRUE(WaitUntil([&] { return OpenConnections() == 20; }));
  for (int s : idle) EXPECT_FALSE(ClosedByReceiver(s)) << "idle for 300 ms of 900";

  clock.Advance(std::chrono::milliseconds(600));
  EXPECT_TRUE(WaitUntil([&] { return OpenConnections() == 0; }));
  for (int s : idle) EXPECT_TRUE(ClosedByReceiver(s));
  // The listener's threads trace until they end: they end before the trace
  // and its window go.
  pcs_.reset();
  trace.SetWindow(false, nullptr);
}

// A full table makes room for a new client by closing the longest idle one.
TEST_F(ListenerLoadTest, FullTableClosesTheLongestIdleClientForANewOne) {
  SoftFileLimit limit(kReservedDescriptors + 8);  // room for 8 clients
  ASSERT_TRUE(limit.Ok());
  Listen(2, 600000, 600000);
  const std::vector<int> idle = OpenIdle(8);
  EXPECT_TRUE(Acknowledged(testcomm::Exchange(port_, AlarmFrom(kMacB, kAccountB))));
  EXPECT_TRUE(WaitUntil([&] { return ClosedByReceiver(idle[0]); }));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(ClosedByReceiver(idle[i])) << i;
}

// Out of descriptors, the failed accept is traced once, the longest idle
// client gives up its descriptor, and the waiting communicator is served.
TEST_F(ListenerLoadTest, AcceptAtTheDescriptorLimitFreesAnIdleClient) {
  clsTrace trace;
  testsupport::TraceLines lines;
  trace.SetWindow(true, &lines);
  Listen(2, 600000, 600000);
  const std::vector<int> idle = OpenIdle(4);
  // The communicator's socket exists before the limit; its connection is
  // what the listener cannot accept.
  const int waiting = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(waiting, 0);
  sockets_.push_back(waiting);
  Bytes reply;
  {
    SoftFileLimit limit(LowestFreeDescriptor());
    ASSERT_TRUE(limit.Ok());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const Bytes request = AlarmFrom(kMacB, kAccountB);
    ::send(waiting, request.data(), request.size(), MSG_NOSIGNAL);
    reply = testcomm::ReadToClose(waiting);
  }
  EXPECT_TRUE(Acknowledged(reply));
  EXPECT_TRUE(ClosedByReceiver(idle[0]));
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(ClosedByReceiver(idle[i])) << i;
  EXPECT_EQ(lines.Count("(accept) Network Error"), 1);
  EXPECT_EQ(lines.Count("idle connection closed"), 1) << "one descriptor was enough";
  // The listener's threads trace until they end: they end before the trace
  // and its window go.
  pcs_.reset();
  trace.SetWindow(false, nullptr);
}

// The dispatcher's part of a request, as seen by the hooks of direct mode
// 1: MAC A's first call waits until MAC B's call has started (so B is
// handled beside A), and no two calls of A overlap.
struct HookCalls {
  std::atomic<int> inA{0}, mostInA{0};
  std::atomic<bool> bCalled{false}, aSawB{false};

  void Enter(bool b) {
    if (b) {
      bCalled = true;
      return;
    }
    const int now = ++inA;
    mostInA = std::max(mostInA.load(), now);
    if (!aSawB.load()) aSawB = WaitUntil([&] { return bCalled.load(); });
  }
  void Leave(bool b) {
    if (!b) --inA;
  }
};

// Direct mode 1: four copies of one request of MAC A on four connections at
// once reach the dispatcher one after another, while MAC B's request is
// handled beside them; for alarms the duplicate check then queues one of
// A's copies, and every copy is acknowledged.
TEST_F(ListenerLoadTest, OneMacIsHandledInOrderOtherMacsBesideIt) {
  struct Case {
    const char* name;
    std::uint16_t type;  // 0: a ping
    void (*install)(PCSDispatcherHooks&, HookCalls&, AlarmQueue&);
  };
  const Case cases[] = {
      {"duplicate check", 0x0001,
       [](PCSDispatcherHooks& h, HookCalls& calls, AlarmQueue& queue) {
         h.checkDuplicateAlarm = [&calls, &queue](std::uint16_t, std::uint16_t,
                                                  std::uint16_t account, std::uint16_t,
                                                  std::uint16_t, JournalTicket&) {
           const bool b = account == kAccountB;
           calls.Enter(b);
           AlarmQueueLock lock(queue);
           const bool queued = std::any_of(
               lock.Records().begin(), lock.Records().end(),
               [&](const AlarmRecPtr& rec) { return BodyWord(*rec, 6) == account; });
           calls.Leave(b);
           return queued ? DuplicateCheck::kDuplicate : DuplicateCheck::kNotDuplicate;
         };
       }},
      {"abort", 0x0301,
       [](PCSDispatcherHooks& h, HookCalls& calls, AlarmQueue&) {
         h.abortDelayedAlarm = [&calls](const std::uint8_t* body, int) {
           const bool b = body[7] == kAccountB;
           calls.Enter(b);
           calls.Leave(b);
           return DelayedChange::kNoMatch;
         };
       }},
      {"update", 0x0401,
       [](PCSDispatcherHooks& h, HookCalls& calls, AlarmQueue&) {
         h.updateDelayedAlarm = [&calls](const std::uint8_t* body, int, const char*) {
           const bool b = body[7] == kAccountB;
           calls.Enter(b);
           calls.Leave(b);
           return DelayedChange::kFinished;
         };
       }},
      {"ping", 0,
       [](PCSDispatcherHooks& h, HookCalls& calls, AlarmQueue&) {
         h.pingRetry = [&calls](const std::uint8_t mac[6], std::uint8_t*, int, int&) {
           const bool b = mac[5] == kMacB[5];
           calls.Enter(b);
           calls.Leave(b);
           return PingAnswer::kNoMatch;
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HookCalls calls;
    PCSDispatcherHooks hooks;
    c.install(hooks, calls, queue_);
    Listen(1, 600000, 600000, hooks);
    auto request = [&](const std::uint8_t mac[6], std::uint16_t account) {
      if (c.type == 0) return testcomm::Request({}, nullptr, true, mac);
      Bytes body = testcomm::Body(c.type, 41, 29);
      testcomm::Be16(body, 6, account);
      testcomm::Be16(body, 8, 1);
      return testcomm::Request(body, nullptr, false, mac);
    };
    std::vector<std::thread> copies;
    std::atomic<int> answered{0};
    for (int i = 0; i < 4; ++i) {
      copies.emplace_back([&] {
        if (testcomm::Parse(testcomm::Exchange(port_, request(kMacA, kAccountA)), nullptr).ok) {
          ++answered;
        }
      });
    }
    ASSERT_TRUE(WaitUntil([&] { return calls.inA.load() == 1; }));
    EXPECT_TRUE(testcomm::Parse(testcomm::Exchange(port_, request(kMacB, kAccountB)), nullptr).ok);
    for (std::thread& t : copies) t.join();
    EXPECT_TRUE(calls.aSawB.load()) << "B was handled while A's request was";
    EXPECT_EQ(calls.mostInA.load(), 1) << "A's requests one at a time";
    EXPECT_EQ(answered.load(), 4);
    if (c.type == 0x0001) {
      EXPECT_EQ(queue_.Count(), 2u) << "one alarm of A, one of B";
    }
    pcs_.reset();
  }
}

}  // namespace
