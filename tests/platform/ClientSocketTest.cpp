/*
 * Exercises Connect and ConnectSocket against loopback listeners: a plain connect, a refused port,
 * a connect held up by a full listen queue that times out, is woken and later completes, and the
 * blocking mode of a socket the caller made.
 */
#include "platform/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/ListeningSocket.h"
#include "platform/WakeFd.h"
#include "tests/support/FullListenQueue.h"
#include "tests/support/WaitUntil.h"

using platform::Connect;
using platform::ConnectResult;
using platform::ConnectSocket;
using platform::DeadlineAfter;
using platform::ListeningSocket;
using platform::ListenResult;
using platform::UniqueFd;
using platform::WakeFd;
using testsupport::FullListenQueue;

namespace {

// htonl puts the loopback address into network order, the form Connect is given it in.
const in_addr_t kLoopback = htonl(INADDR_LOOPBACK);

std::uint16_t PortOf(const ListeningSocket& socket) {
  return static_cast<std::uint16_t>(socket.Port());
}

}  // namespace

TEST(ClientSocketTest, ConnectsToAListener) {
  ListeningSocket listener;
  ASSERT_EQ(listener.Open(SOCK_STREAM, "127.0.0.1", 0), ListenResult::kOk);
  ASSERT_TRUE(listener.Listen(4));
  UniqueFd client;
  ASSERT_EQ(Connect(kLoopback, PortOf(listener), -1, DeadlineAfter(10000), client),
            ConnectResult::kConnected);
  ASSERT_GE(client.Get(), 0);
  const int flags = ::fcntl(client.Get(), F_GETFL);
  // A socket made by Connect is non-blocking and close-on-exec.
  EXPECT_NE(flags & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(client.Get(), F_GETFD) & FD_CLOEXEC, 0);
  WakeFd wake;
  const int accepted = listener.Accept(wake, 0);
  ASSERT_GE(accepted, 0);
  UniqueFd server(accepted);
  ASSERT_EQ(::send(client.Get(), "x", 1, MSG_NOSIGNAL), 1);
  char got = 0;
  EXPECT_EQ(::recv(server.Get(), &got, 1, 0), 1);
}

TEST(ClientSocketTest, RefusedWhereNobodyListens) {
  // The port is held by a socket that does not listen, so nobody else can
  // take it while the test runs.
  ListeningSocket bound;
  ASSERT_EQ(bound.Open(SOCK_STREAM, "127.0.0.1", 0), ListenResult::kOk);
  UniqueFd client;
  // errno is cleared so the check below sees only what Connect left in it.
  errno = 0;
  EXPECT_EQ(Connect(kLoopback, PortOf(bound), -1, DeadlineAfter(10000), client),
            ConnectResult::kFailed);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(client.Get(), -1) << "nothing is left open";
}

TEST(ClientSocketTest, TimedOutOrWokenWhileUnderWayThenResumed) {
  FullListenQueue queue;
  ASSERT_TRUE(queue.Fill());

  UniqueFd socket;
  // While the queue is full the connect cannot finish, so the 20 ms deadline runs out and the
  // socket stays open in the out parameter.
  EXPECT_EQ(Connect(kLoopback, queue.Port(), -1, DeadlineAfter(20), socket),
            ConnectResult::kTimedOut);
  ASSERT_GE(socket.Get(), 0) << "kept for the connect under way";
  WakeFd wake;
  // The wake-up is set before the call, so ConnectSocket returns kWoken instead of waiting up to
  // 10 s.
  wake.Set();
  EXPECT_EQ(ConnectSocket(socket.Get(), kLoopback, queue.Port(), wake.Fd(),
                          DeadlineAfter(10000)),
            ConnectResult::kWoken);

  // Once the listener takes its waiting clients, the connect under way
  // completes on the next call.
  queue.Drain();
  // kWaitLimit is converted to whole milliseconds because DeadlineAfter is given an int count.
  const auto limit =
      std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::kWaitLimit);
  EXPECT_EQ(ConnectSocket(socket.Get(), kLoopback, queue.Port(), -1,
                          DeadlineAfter(static_cast<int>(limit.count()))),
            ConnectResult::kConnected);
}

TEST(ClientSocketTest, ConnectSocketKeepsABlockingSocketBlocking) {
  FullListenQueue queue;
  ASSERT_TRUE(queue.Fill());
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(socket.Get(), 0);
  EXPECT_EQ(ConnectSocket(socket.Get(), kLoopback, queue.Port(), -1, DeadlineAfter(20)),
            ConnectResult::kTimedOut);
  // The socket was made without SOCK_NONBLOCK, and after the timed-out call it is still blocking.
  EXPECT_EQ(::fcntl(socket.Get(), F_GETFL) & O_NONBLOCK, 0);
}
