#include "CommonSVCMonComm/TCPServer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "CommonSVCMonComm/StatusLinkFrame.h"
#include "tests/CommonSVCMonComm/StatusTestSupport.h"

namespace {

using statustest::Peer;

// Counts the requests it is given and echoes each.
class CountingServer final : public TCPServer {
 public:
  explicit CountingServer(const TCPServerTiming& timing) : TCPServer(timing) {}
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
  CountingServer server_{TCPServerTiming{200, 5000, 16}};
};

TEST_F(TCPServerTest, ListensOnLoopbackOnTheBoundPortOnceStarted) {
  EXPECT_TRUE(server_.IsListening());
  EXPECT_NE(server_.GetPort(), TCPServer::kDefaultPort);
  EXPECT_EQ(server_.GetLastError(), 0);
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
    EXPECT_TRUE(peer.ClosedByServer()) << c.name;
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
