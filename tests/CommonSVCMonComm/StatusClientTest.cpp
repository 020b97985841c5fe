#include "CommonSVCMonComm/StatusClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CommonSVCMonComm/SVCStatusHandler.h"
#include "CommonSVCMonComm/StatusMonitor.h"
#include "CommonSVCMonComm/TCPServer.h"
#include "platform/ListeningSocket.h"
#include "platform/SteadyClock.h"
#include "tests/CommonSVCMonComm/StatusTestSupport.h"
#include "tests/support/FullListenQueue.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

TEST(ServiceStatusParse, TakesKnownItemsAndKeepsTheRest) {
  ServiceStatus status;
  status.SYSSTATUS = 9;
  status.CFGREFRESH = 1;
  ParseStatusReply("CSMODE=1,OVLREPORTFORMAT=2,CFGREFRESH=0,UNKNOWN=5,LASTGOODIP=4294967295,"
                   "MASIP=" + std::string(30, '7') + ",CSSTATUS=31999,",
                   status);
  EXPECT_EQ(status.CSMODE, 1);
  EXPECT_EQ(status.REPORTFORMAT, 2);
  EXPECT_EQ(status.CFGREFRESH, 1);  // a 0 never clears it
  EXPECT_EQ(status.SYSSTATUS, 9);   // missing: kept
  EXPECT_EQ(status.LASTGOODIP, 4294967295u);
  EXPECT_EQ(std::string(status.MASIP), std::string(24, '7'));
  EXPECT_EQ(status.CSSTATUS, 31999);

  ServiceStatus fresh;
  ParseStatusReply("CFGREFRESH=1,", fresh);
  EXPECT_EQ(fresh.CFGREFRESH, 1);
}

TEST(ServiceStatusParse, StopsAtMalformedItems) {
  struct Case {
    std::string text;
    int csMode, csFormat;
  };
  const Case cases[] = {
      {"CSMODE=1," + std::string(30, 'K') + "=3,CSFORMAT=2,", 1, 0},  // key of 30 characters
      {std::string(29, 'K') + "=3,CSFORMAT=2,", 0, 2},               // 29 is still a key
      {"CSMODE=1,CSFORMAT=" + std::string(994, '2') + ",", 1, 0},      // value too long
      {"CSMODE=1,CSFORMAT=2", 1, 0},                                    // no closing ","
      {std::string("CSMODE=1,\0CSFORMAT=2,", 21), 1, 0},                // cut at the zero
      {"CSMODE=1,garbage", 1, 0},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    ParseStatusReply(c.text, status);
    EXPECT_EQ(status.CSMODE, c.csMode) << c.text.substr(0, 40);
    EXPECT_EQ(status.CSFORMAT, c.csFormat) << c.text.substr(0, 40);
  }
}

// A server that answers every request with fixed bytes (a bare TCPServer
// echoes; this one replaces the answer). By default it closes the
// connection after its one answer, as the console's exchange ends.
class FixedAnswerServer final : public TCPServer {
 public:
  explicit FixedAnswerServer(std::string answer, const TCPServerTiming& timing = {500, 5000, 1})
      : TCPServer(timing), answer_(std::move(answer)) {}
  ~FixedAnswerServer() override { StopServer(); }

 protected:
  int BuildResponse(char* buffer, int* length) override {
    std::memcpy(buffer, answer_.data(), answer_.size());
    *length = static_cast<int>(answer_.size());
    return 0;
  }

 private:
  std::string answer_;
};

class StatusClientTest : public ::testing::Test {
 protected:
  StatusClientTest() {
    std::lock_guard lock(engine_.mutex);
    engine_.station = StationStatus{1, 2, 1, 1, 16, 2, 1, 345};
    engine_.automation = AutomationStatus{true, "10.1.2.3"};
    engine_.system = 4;
    engine_.started = true;
  }

  void PointAt(StatusClient& client, int port) {
    client.SetHostIP("127.0.0.1");
    client.SetHostPort(static_cast<std::uint16_t>(port));
    client.SetTimeout(2);
  }

  // Runs one exchange with a long time-out on a thread and stops it: the
  // exchange ends without a good reply.
  void ExpectStopEndsExchange(StatusClient& client) {
    client.SetTimeout(30);
    std::atomic<int> result{1};
    std::thread exchange([&] { result = client.StartSession(11, "CMD=STATUS;"); });
    // Stop until the exchange has noticed: a stop before it registered its
    // token would stop nothing.
    EXPECT_TRUE(WaitUntil([&] {
      client.StopSession();
      return result.load() != 1;
    }));
    exchange.join();
    EXPECT_LE(result.load(), 0);
    EXPECT_FALSE(client.LastReplyGood());
  }

  statustest::LinkHome home_;
  statustest::FakeEngine engine_;
  StatusMonitor monitor_{engine_, home_.Entropy(), nullptr, nullptr, false};
};

TEST_F(StatusClientTest, RoundTripOverLoopbackFillsTheStatus) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  StatusClient client(home_.Entropy());
  PointAt(client, monitor_.GetPort());
  EXPECT_GT(client.StartSession(11, "CMD=STATUS;"), 0);
  EXPECT_TRUE(client.LastReplyGood());
  const ServiceStatus status = client.GetServiceStatus();
  EXPECT_EQ(status.CSMODE, 1);
  EXPECT_EQ(status.CSFORMAT, 2);
  EXPECT_EQ(status.CSOVLKIP, 16);
  EXPECT_EQ(status.REPORTFORMAT, 2);
  EXPECT_EQ(status.MASSTATUS, 1);
  EXPECT_EQ(client.GetMASIP(), "10.1.2.3");
  EXPECT_EQ(status.ALARMPROCESSING, 1);
  EXPECT_EQ(status.CSSTATUS, 345);
  EXPECT_EQ(status.SYSSTATUS, 4);

  // A command goes through the same call.
  EXPECT_GT(client.StartSession(23, "CMD=SETRECOVERYMODE(1);"), 0);
  EXPECT_EQ(engine_.recovery.load(), 1);
}

// Local processes that open connections to the status link and send
// nothing, or half a frame, do not blind the console: its exchanges, with
// their 2-s time-out, are answered beside them.
TEST_F(StatusClientTest, ExchangesAreAnsweredBesideIdleConnections) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  std::vector<std::unique_ptr<statustest::Peer>> idle;
  for (int i = 0; i < 10; ++i) {
    idle.push_back(std::make_unique<statustest::Peer>(monitor_.GetPort()));
  }
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<statustest::Peer>(monitor_.GetPort()));
    idle.back()->Send("CFGZarnPC:LEN=400,half of a frame");
  }
  StatusClient client(home_.Entropy());
  PointAt(client, monitor_.GetPort());
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(client.StartSession(11, "CMD=STATUS;"), 0) << i;
    EXPECT_TRUE(client.LastReplyGood()) << i;
  }
}

TEST_F(StatusClientTest, ServerOfAnotherMachineKeyIsRefused) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  statustest::LinkHome other;  // the client's machine key differs from the server's
  StatusClient client(other.Entropy());
  PointAt(client, monitor_.GetPort());
  EXPECT_EQ(client.StartSession(11, "CMD=STATUS;"), -1);
  EXPECT_FALSE(client.LastReplyGood());
  EXPECT_EQ(client.GetServiceStatus().CSMODE, 0);
}

TEST_F(StatusClientTest, BadRepliesLeaveTheStatusAsItWas) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  StatusClient client(home_.Entropy());
  PointAt(client, monitor_.GetPort());
  ASSERT_GT(client.StartSession(11, "CMD=STATUS;"), 0);

  struct Case {
    const char* name;
    std::string answer;
    int result;
  };
  const Case cases[] = {
      {"wrong tag", "XYZZarnPC:LEN=  4,abcd", 0},
      {"short payload", "SVCZarnPC:LEN= 90,abcd", -1},
      {"short header", "SVCZarnPC:LEN", -1},
      {"payload that does not open", "SVCZarnPC:LEN=  4,abcd", -1},
  };
  for (const Case& c : cases) {
    FixedAnswerServer server(c.answer);
    ASSERT_EQ(server.StartServer(), 0);
    PointAt(client, server.GetPort());
    EXPECT_EQ(client.StartSession(11, "CMD=STATUS;"), c.result) << c.name;
    EXPECT_FALSE(client.LastReplyGood()) << c.name;
    EXPECT_EQ(client.GetServiceStatus().CSMODE, 1) << c.name;
  }
}

// A reply cut short by a server that keeps the connection open fails at
// the client's time-out, by the client's clock.
TEST_F(StatusClientTest, ReplyThatStopsComingFailsAtTheTimeOut) {
  FixedAnswerServer server("SVCZarnPC:LEN= 90,abcd", TCPServerTiming{600000, 600000, 16});
  ASSERT_EQ(server.StartServer(), 0);
  platform::ManualSteadyClock clock;
  StatusClient client(home_.Entropy(), platform::SystemClock(), clock);
  PointAt(client, server.GetPort());
  client.SetTimeout(60);  // far beyond the test's own limit
  std::atomic<int> result{1};
  std::thread exchange([&] { result = client.StartSession(11, "CMD=STATUS;"); });
  // Each step of the exchange waits on the clock anew: the clock moves past
  // a time-out whenever a wait is seen, until the exchange has ended.
  EXPECT_TRUE(WaitUntil([&] {
    if (clock.Waiting() > 0) clock.Advance(60s);
    return result.load() != 1;
  }));
  exchange.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_FALSE(client.LastReplyGood());
}

TEST_F(StatusClientTest, ServiceNotRunningFails) {
  StatusClient client(home_.Entropy());
  PointAt(client, monitor_.GetPort());  // 1971 and not listening: nothing there
  platform::ListeningSocket closed;
  ASSERT_EQ(closed.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  PointAt(client, closed.Port());  // bound, never listening: refused
  EXPECT_EQ(client.StartSession(11, "CMD=STATUS;"), -1);
  EXPECT_FALSE(client.LastReplyGood());
  EXPECT_EQ(client.StartSession(2000, std::string(2000, 'x').c_str()), -1);
}

TEST_F(StatusClientTest, StopSessionEndsAnExchangeWithASilentServer) {
  platform::ListeningSocket silent;  // accepts into its backlog, never answers
  ASSERT_EQ(silent.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  ASSERT_TRUE(silent.Listen(4));
  StatusClient client(home_.Entropy());
  PointAt(client, silent.Port());
  ExpectStopEndsExchange(client);
}

TEST_F(StatusClientTest, StopSessionEndsAnExchangeWhoseConnectIsUnderWay) {
  testsupport::FullListenQueue queue;  // the exchange's connect stays under way
  ASSERT_TRUE(queue.Fill());
  StatusClient client(home_.Entropy());
  PointAt(client, queue.Port());
  ExpectStopEndsExchange(client);
}

TEST_F(StatusClientTest, PollRecordsWhetherTheServiceAnswers) {
  ASSERT_EQ(monitor_.StartServer(), 0);
  SVCStatusHandler handler(home_.Entropy(), StatusPollTiming{20, 4});
  ASSERT_TRUE(handler.IsInstance());
  EXPECT_EQ(gpSVCStatusHandler.Get(), &handler);
  PointAt(handler, monitor_.GetPort());
  EXPECT_TRUE(handler.PollStopped());
  handler.StartPeriodicStatus();
  EXPECT_FALSE(handler.PollStopped());
  ASSERT_TRUE(WaitUntil([&] { return handler.ServiceAnswered(); }));
  EXPECT_EQ(handler.GetServiceStatus().CSSTATUS, 345);

  monitor_.StopServer();
  EXPECT_TRUE(WaitUntil([&] { return !handler.ServiceAnswered(); }, 6s));

  ASSERT_EQ(monitor_.StartServer(), 0);
  PointAt(handler, monitor_.GetPort());
  EXPECT_TRUE(WaitUntil([&] { return handler.ServiceAnswered(); }));
  handler.StopPeriodicStatus();
  EXPECT_FALSE(handler.ServiceAnswered());
  EXPECT_TRUE(handler.PollStopped());
}

TEST_F(StatusClientTest, HungPollIsGivenUpBeforeItsTimeOut) {
  platform::ListeningSocket silent;  // takes connections, never answers
  ASSERT_EQ(silent.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  ASSERT_TRUE(silent.Listen(4));
  std::vector<int> accepted;
  SVCStatusHandler handler(home_.Entropy(), StatusPollTiming{5, 4});
  PointAt(handler, silent.Port());
  handler.SetTimeout(60);
  handler.StartPeriodicStatus();
  // Each exchange would wait a minute for its reply; the fifth poll that
  // finds one waiting gives it up, and the next poll connects anew.
  EXPECT_TRUE(WaitUntil([&] {
    const int client = silent.TryAccept(0);
    if (client >= 0) accepted.push_back(client);
    return accepted.size() >= 2;
  }));
  EXPECT_FALSE(handler.ServiceAnswered());
  handler.StopPeriodicStatus();
  for (int client : accepted) ::close(client);
}

}  // namespace
