#include "CommonSVCMonComm/TCPServer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "platform/SteadyClock.h"
#include "tests/CommonSVCMonComm/StatusTestSupport.h"
#include "tests/support/ListenBacklog.h"
#include "tests/support/WaitUntil.h"

namespace {

using statustest::Peer;
using testsupport::WaitUntil;

// Counts the requests it is given and echoes each.
class CountingServer final : public TCPServer {
 public:
  explicit CountingServer(const TCPServerTiming& timing,
                          platform::SteadyClock& clock = platform::RealSteadyClock())
      : TCPServer(timing, clock) {}
  ~CountingServer() override { StopServer(); }
  std::atomic<int> requests{0};

 protected:
  int ProcessData(char* buffer, int length) override {
    ++requests;
    return TCPServer::ProcessData(buffer, length);
  }
};

std::string Frame(const std::string& payload) {
  return FormatFrameHeader(kRequestTag, static_cast<int>(payload.size())) + payload;
}

class TCPServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(server_.StartServer(), 0); }
  // The server's time moves only when a test moves it.
  platform::ManualSteadyClock clock_;
  CountingServer server_{TCPServerTiming{200, 5000, 16}, clock_};
};

// It listens with the largest backlog, so a burst of consoles' exchanges
// waits to be accepted rather than having its connects dropped.
TEST_F(TCPServerTest, ListensOnLoopbackOnTheBoundPortOnceStarted) {
  EXPECT_TRUE(server_.IsListening());
  EXPECT_NE(server_.GetPort(), TCPServer::kDefaultPort);
  EXPECT_EQ(server_.GetLastError(), 0);
  EXPECT_EQ(testsupport::ListenBacklog(static_cast<std::uint16_t>(server_.GetPort())),
            testsupport::LargestBacklog());
  Peer peer(server_.GetPort());
  EXPECT_TRUE(peer.Connected());
  EXPECT_EQ(server_.StartServer(), -1);  // already running
}

TEST_F(TCPServerTest, EchoesEachRequestOfAConnection) {
  Peer peer(server_.GetPort());
  const std::string first = Frame("first payload");
  const std::string second = Frame(std::string(999, 'z'));
  peer.Send(first);
  EXPECT_EQ(peer.Receive(first.size()), first);
  peer.Send(second);
  EXPECT_EQ(peer.Receive(second.size()), second);
  EXPECT_EQ(server_.requests.load(), 2);
}

TEST_F(TCPServerTest, RequestSplitAcrossReadsIsOneRequest) {
  Peer peer(server_.GetPort());
  const std::string frame = Frame("split into three pieces");
  peer.Send(frame.substr(0, 7));
  usleep(20000);
  peer.Send(frame.substr(7, 15));
  usleep(20000);
  peer.Send(frame.substr(22));
  EXPECT_EQ(peer.Receive(frame.size()), frame);
  EXPECT_EQ(server_.requests.load(), 1);
}

TEST_F(TCPServerTest, TwoRequestsInOneWriteAreServedOneByOne) {
  Peer peer(server_.GetPort());
  const std::string a = Frame("one"), b = Frame("two");
  peer.Send(a + b);
  EXPECT_EQ(peer.Receive(a.size() + b.size()), a + b);
  EXPECT_EQ(server_.requests.load(), 2);
}

TEST_F(TCPServerTest, HeaderWithoutLengthIsARequestOfItsOwn) {
  Peer peer(server_.GetPort());
  const std::string garbage = "no frame header at all";
  peer.Send(garbage);
  EXPECT_EQ(peer.Receive(garbage.size(), 1000), garbage.substr(0, kFrameHeaderSize));
  EXPECT_EQ(server_.requests.load(), 1);
}

TEST_F(TCPServerTest, ShortRequestIsNeverServed) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"part of a header", "CFGZarnPC:LE"},
      {"a header and part of its payload", Frame("twenty bytes payload").substr(0, 30)},
  };
  for (const Case& c : cases) {
    Peer peer(server_.GetPort());
    peer.Send(c.bytes);
    clock_.Advance(std::chrono::milliseconds(199));
    EXPECT_FALSE(peer.ClosedByServer(0)) << c.name << ": closed at 199 ms of 200";
    // The server may have accepted the connection after a move: the clock
    // moves on until its time is up.
    EXPECT_TRUE(WaitUntil([&] {
      clock_.Advance(std::chrono::milliseconds(1));
      return peer.ClosedByServer(0);
    })) << c.name;
  }
  EXPECT_EQ(server_.requests.load(), 0);
}

TEST_F(TCPServerTest, SilentClientDoesNotHoldTheNextOne) {
  Peer silent(server_.GetPort());
  Peer next(server_.GetPort());
  const std::string frame = Frame("after the silent one");
  next.Send(frame);
  EXPECT_EQ(next.Receive(frame.size()), frame);
}

// A connection that sends its request a byte at a time is given its time
// from the accept, not from its last byte.
TEST_F(TCPServerTest, TricklingRequestIsClosedWhenItsTimeIsUp) {
  Peer peer(server_.GetPort());
  {
    // A connection made after it is answered only once the server has
    // accepted both, in the order they came: the trickler at 0 ms.
    Peer probe(server_.GetPort());
    const std::string frame = Frame("probe");
    probe.Send(frame);
    ASSERT_EQ(probe.Receive(frame.size()), frame);
  }
  const std::string frame = Frame("sent one byte at a time, too slowly");
  for (int i = 0; i < 10; ++i) {  // a byte every 20 ms, up to 180 ms
    ASSERT_EQ(::send(peer.Fd(), &frame[i], 1, MSG_NOSIGNAL), 1);
    if (i < 9) clock_.Advance(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(peer.ClosedByServer(0)) << "closed at 180 ms of 200";
  clock_.Advance(std::chrono::milliseconds(20));
  EXPECT_TRUE(peer.ClosedByServer());
  EXPECT_EQ(server_.requests.load(), 1);  // the probe's
}

// Clients that hold their connection without a whole request (silent, or
// part of a frame sent) wait beside the others: with a read time-out far
// longer than the exchange may take, only a server that serves them side
// by side answers the last one.
TEST(TCPServerSideBySide, HeldConnectionsDoNotDelayAWholeRequest) {
  CountingServer server(TCPServerTiming{60000, 60000, 16});
  ASSERT_EQ(server.StartServer(), 0);
  std::vector<std::unique_ptr<Peer>> held;
  for (int i = 0; i < 10; ++i) held.push_back(std::make_unique<Peer>(server.GetPort()));
  const std::string half = Frame("only the first half of this one").substr(0, 25);
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<Peer>(server.GetPort()));
    held.back()->Send(half);
  }
  for (const auto& peer : held) ASSERT_TRUE(peer->Connected());
  for (int i = 0; i < 3; ++i) {
    Peer next(server.GetPort());
    const std::string frame = Frame("beside the held ones " + std::to_string(i));
    next.Send(frame);
    EXPECT_EQ(next.Receive(frame.size()), frame) << i;
  }
  EXPECT_EQ(server.requests.load(), 3);
}

// With the connection limit reached, a new connection closes the one that
// has waited longest for its next request; the others go on.
TEST(TCPServerSideBySide, FullTableClosesTheOldestConnection) {
  constexpr int kLimit = 4;
  CountingServer server(TCPServerTiming{60000, 60000, 16, kLimit});
  ASSERT_EQ(server.StartServer(), 0);
  const std::string frame = Frame("x");
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kLimit; ++i) {
    // One exchange each, so that the server has taken them in this order.
    peers.push_back(std::make_unique<Peer>(server.GetPort()));
    peers.back()->Send(frame);
    ASSERT_EQ(peers.back()->Receive(frame.size()), frame) << i;
  }
  Peer newest(server.GetPort());
  newest.Send(frame);
  EXPECT_EQ(newest.Receive(frame.size()), frame);
  EXPECT_TRUE(peers.front()->ClosedByServer());
  for (int i = 1; i < kLimit; ++i) {
    peers[i]->Send(frame);
    EXPECT_EQ(peers[i]->Receive(frame.size()), frame) << i;
  }
}

TEST_F(TCPServerTest, RequestsPerConnectionAreCapped) {
  CountingServer capped(TCPServerTiming{200, 5000, 2});
  ASSERT_EQ(capped.StartServer(), 0);
  Peer peer(capped.GetPort());
  const std::string frame = Frame("x");
  for (int i = 0; i < 2; ++i) {
    peer.Send(frame);
    EXPECT_EQ(peer.Receive(frame.size()), frame);
  }
  EXPECT_TRUE(peer.ClosedByServer());
}

TEST_F(TCPServerTest, StopsAndStartsAgain) {
  const int before = server_.GetPort();
  EXPECT_EQ(server_.StopServer(), 0);
  EXPECT_FALSE(server_.IsListening());
  EXPECT_FALSE(Peer(before).Connected());
  ASSERT_EQ(server_.StartServer(), 0);
  Peer peer(server_.GetPort());
  const std::string frame = Frame("again");
  peer.Send(frame);
  EXPECT_EQ(peer.Receive(frame.size()), frame);
}

}  // namespace
