#include "foundation/SocketHelpers.h"

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/SteadyClock.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// Two connected stream sockets, closed at the end of the test.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    CloseSocketHandle(fds[0]);
    CloseSocketHandle(fds[1]);
  }
  int fds[2] = {-1, -1};
};

// A loopback TCP listener on an ephemeral port.
int ListenLoopback(sockaddr_in& address) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  return listener;
}

// GracefulCloseSocket(socket, timeoutMs) on a thread of its own and on a
// manual clock, which is moved past the time limit whenever the close is
// seen waiting; the close's result.
bool CloseMovingClock(int& socket, int timeoutMs) {
  platform::ManualSteadyClock clock;
  std::atomic<int> closed{-1};
  std::thread close([&] {
    closed = GracefulCloseSocket(socket, timeoutMs, kGracefulCloseMaxBytes, clock) ? 1 : 0;
  });
  EXPECT_TRUE(WaitUntil([&] {
    if (clock.Waiting() > 0) clock.Advance(std::chrono::milliseconds(timeoutMs));
    return closed.load() >= 0;
  }));
  close.join();
  return closed.load() == 1;
}

}  // namespace

TEST(SocketHelpersTest, WaitsSeeDataAndTimeOut) {
  SocketPair pair;
  EXPECT_FALSE(WaitSocketReadable(pair.fds[0], 0));
  EXPECT_TRUE(WaitSocketWritable(pair.fds[0], 0));
  ASSERT_EQ(::write(pair.fds[1], "x", 1), 1);
  EXPECT_TRUE(WaitSocketReadable(pair.fds[0], 1));
  EXPECT_TRUE(WaitSocketReadable(pair.fds[0], -1));  // ready: no time limit needed
  int error = 7;
  EXPECT_TRUE(WaitSocketReadableEx(pair.fds[0], 0, error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(WaitSocketReadable(-1, -1));  // never waits on no socket
  EXPECT_FALSE(WaitSocketWritable(-1, 1));
}

TEST(SocketHelpersTest, PeerCloseCountsAsReadable) {
  SocketPair pair;
  CloseSocketHandle(pair.fds[1]);
  EXPECT_EQ(pair.fds[1], -1);
  EXPECT_TRUE(WaitSocketReadable(pair.fds[0], 1));
}

TEST(SocketHelpersTest, GracefulCloseDrainsUntilThePeerCloses) {
  SocketPair pair;
  ASSERT_EQ(::write(pair.fds[1], "late data", 9), 9);
  // The peer sees our side shut, answers by closing its own.
  int ours = pair.fds[0];
  pair.fds[0] = -1;
  ASSERT_EQ(::shutdown(pair.fds[1], SHUT_WR), 0);
  EXPECT_TRUE(GracefulCloseSocket(ours, 1000));
  EXPECT_EQ(ours, -1);
  char byte;
  EXPECT_EQ(::read(pair.fds[1], &byte, 1), 0);  // our side was shut down
}

TEST(SocketHelpersTest, GracefulCloseGivesUpOnSilentOrFloodingPeers) {
  {
    SocketPair silent;
    int ours = silent.fds[0];
    silent.fds[0] = -1;
    EXPECT_FALSE(CloseMovingClock(ours, 50));
    EXPECT_EQ(ours, -1);
  }
  {
    SocketPair flooding;
    const std::string data(4096, 'f');
    ASSERT_EQ(::write(flooding.fds[1], data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    IPConnectionInfo info{};
    info.socket = flooding.fds[0];
    flooding.fds[0] = -1;
    EXPECT_FALSE(GracefulCloseSocket(info, 5000, 1000));  // more than 1000 bytes: stop
    EXPECT_EQ(info.socket, -1);
  }
  int none = -1;
  EXPECT_FALSE(GracefulCloseSocket(none));
  sockaddr_in address;
  int listener = ListenLoopback(address);
  // A listener has no peer to close its side: given up at the time limit.
  EXPECT_FALSE(CloseMovingClock(listener, kGracefulCloseTimeoutMs));
  EXPECT_EQ(listener, -1);
}

TEST(SocketHelpersTest, ConnectionInfoOfALoopbackConnection) {
  sockaddr_in address;
  int listener = ListenLoopback(address);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  sockaddr_in clientAddress{};
  socklen_t length = sizeof clientAddress;
  ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);

  IPConnectionInfo info{};
  ASSERT_TRUE(GetIPConnectionInfo(accepted, &info));
  EXPECT_STREQ(info.peerIP, "127.0.0.1");
  EXPECT_EQ(info.peerPort, ntohs(clientAddress.sin_port));
  EXPECT_STREQ(info.localIP, "127.0.0.1");
  EXPECT_EQ(info.socket, accepted);

  EXPECT_FALSE(GetIPConnectionInfo(-1, &info));
  EXPECT_FALSE(GetIPConnectionInfo(accepted, nullptr));
  int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
  IPConnectionInfo untouched{};
  EXPECT_FALSE(GetIPConnectionInfo(unconnected, &untouched));
  EXPECT_EQ(untouched.peerIP[0], '\0');
  EXPECT_EQ(untouched.socket, 0);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(40568);
  peer.sin_addr.s_addr = htonl(0xC0A80164);  // 192.168.1.100, never contacted
  EXPECT_TRUE(FillPeerAddress(peer, &info));
  EXPECT_STREQ(info.peerIP, "192.168.1.100");
  EXPECT_EQ(info.peerPort, 40568);
  EXPECT_FALSE(FillPeerAddress(peer, nullptr));

  for (int* fd : {&listener, &client, &accepted, &unconnected}) CloseSocketHandle(*fd);
}
