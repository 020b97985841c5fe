/*
 * Tests ListeningSocket and ListenAddress on the loopback, using raw socket calls as the
 * independent check. The cases cover which address a text binds, refusal of a second listener,
 * rebinding a port that an earlier connection still holds, the flags of accepted sockets, and how
 * a WakeFd ends or pre-empts Accept. ThreadState reads /proc, so a test can wait until a thread
 * sleeps in its poll before waking it.
 */
#include "platform/ListeningSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

using platform::kAcceptWoken;
using platform::ListeningSocket;
using platform::ListenResult;
using platform::WakeFd;

namespace {

// The int port is narrowed to 16 bits before htons puts it into network order.
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// On a getsockname failure the zeroed address comes back.
sockaddr_in LocalAddress(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

// A connected loopback client of `port`, or -1.
int Connect(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  // The socket is blocking, so connect returns only once the connection is made or has failed; on
  // failure the socket is closed here.
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// True when a plain socket without SO_REUSEADDR can bind `port` on the
// loopback, that is when no socket at all holds the port.
bool PlainBindSucceeds(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return bound;
}

// Opens and listens on an ephemeral loopback port.
void ListenOnLoopback(ListeningSocket& socket, int port = 0) {
  ASSERT_EQ(socket.Open(SOCK_STREAM, "127.0.0.1", port), ListenResult::kOk);
  ASSERT_TRUE(socket.Listen(SOMAXCONN));
  ASSERT_GT(socket.Port(), 0);
}

// The scheduler state of thread `tid` of this process ('R' running, 'S'
// asleep in a wait), or '?' when it cannot be read.
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Example: for "1234 (a b) S 1 ..." the last ')' is followed by a blank, so line[end + 2] is
  // 'S'; searching from the right keeps a ')' or blank in the name from misleading it.
  const std::size_t end = line.rfind(')');  // the name may hold blanks
  return end == std::string::npos || end + 2 >= line.size() ? '?' : line[end + 2];
}

}  // namespace

TEST(ListeningSocketTest, AddressTextDecidesTheBoundAddress) {
  // All-ones marks a case whose text must be refused; no case expects it as a bound address.
  constexpr in_addr_t kRefused = 0xFFFFFFFF;
  struct Case {
    int type;
    const char* text;
    in_addr_t bound;  // host order; kRefused: the text is refused
  };
  const Case cases[] = {
      {SOCK_STREAM, "localhost", INADDR_LOOPBACK},
      {SOCK_STREAM, "loopback", INADDR_LOOPBACK},
      {SOCK_STREAM, "localhost.example", INADDR_LOOPBACK},  // any text that begins so
      {SOCK_DGRAM, "localhost", INADDR_LOOPBACK},
      {SOCK_STREAM, "127.0.0.1", INADDR_LOOPBACK},
      {SOCK_STREAM, "127.0.0.2", INADDR_LOOPBACK + 1},
      {SOCK_STREAM, "0.0.0.0", INADDR_ANY},
      {SOCK_STREAM, "", INADDR_ANY},
      {SOCK_STREAM, "not.an.ip", kRefused},
      {SOCK_STREAM, "1.2.3", kRefused},
      {SOCK_STREAM, "127.0.0.256", kRefused},
      {SOCK_STREAM, " 127.0.0.1", kRefused},
      {SOCK_STREAM, "127.0.0.1 ", kRefused},
      {SOCK_STREAM, "Localhost", kRefused},
      {SOCK_DGRAM, "not.an.ip", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" " + (c.type == SOCK_STREAM ? "TCP" : "UDP"));
    ListeningSocket socket;
    // 12345 is a marker: a refused text must leave the out value as it was.
    in_addr_t parsed = 12345;
    if (c.bound == kRefused) {
      EXPECT_FALSE(platform::ListenAddress(c.text, &parsed));
      EXPECT_EQ(parsed, 12345u) << "left as it was";
      EXPECT_EQ(socket.Open(c.type, c.text, 0), ListenResult::kBadAddress);
      EXPECT_FALSE(socket.IsOpen()) << "never widened to every address";
      EXPECT_EQ(socket.Port(), 0);
      continue;
    }
    ASSERT_TRUE(platform::ListenAddress(c.text, &parsed));
    EXPECT_EQ(ntohl(parsed), c.bound);
    ASSERT_EQ(socket.Open(c.type, c.text, 0), ListenResult::kOk);
    // getsockname checks that the bound address and port really are the ones ListenAddress and
    // Port() report.
    const sockaddr_in local = LocalAddress(socket.Fd());
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), c.bound);
    EXPECT_EQ(socket.Port(), ntohs(local.sin_port));
    EXPECT_GT(socket.Port(), 0);
    int type = 0;
    socklen_t length = sizeof type;
    ::getsockopt(socket.Fd(), SOL_SOCKET, SO_TYPE, &type, &length);
    EXPECT_EQ(type, c.type);
    // Every socket it opens must be close-on-exec, whatever its type.
    EXPECT_NE(::fcntl(socket.Fd(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

TEST(ListeningSocketTest, ASecondListenerOnThePortIsRefused) {
  ListeningSocket first;
  ListenOnLoopback(first);
  ListeningSocket second;
  errno = 0;
  // The port is the first socket's live listening port, so the bind fails with EADDRINUSE and the
  // second socket is left closed.
  EXPECT_EQ(second.Open(SOCK_STREAM, "127.0.0.1", first.Port()), ListenResult::kBindFailed);
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_FALSE(second.IsOpen());

  // Two sockets that set SO_REUSEADDR may both bind a port nobody listens
  // on; then only the first to listen gets it.
  const int port = first.Port();
  // Closing first frees the port for the SO_REUSEADDR part below.
  first.Close();
  ListeningSocket a;
  ListeningSocket b;
  ASSERT_EQ(a.Open(SOCK_STREAM, "127.0.0.1", port), ListenResult::kOk);
  ASSERT_EQ(b.Open(SOCK_STREAM, "127.0.0.1", port), ListenResult::kOk);
  ASSERT_TRUE(a.Listen(SOMAXCONN));
  errno = 0;
  EXPECT_FALSE(b.Listen(SOMAXCONN));
  EXPECT_EQ(errno, EADDRINUSE);
  EXPECT_FALSE(b.IsOpen()) << "closed when listen fails";
  EXPECT_EQ(b.Port(), 0);
}

TEST(ListeningSocketTest, ARestartBindsThePortWhileAnEarlierConnectionLingers) {
  struct Case {
    const char* what;
    bool serverClosesFirst;  // true: the server's side ends in TIME_WAIT
  };
  const Case cases[] = {
      {"connection closed by the server first (TIME_WAIT)", true},
      {"accepted connection still open", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListeningSocket earlier;
    ListenOnLoopback(earlier);
    const int port = earlier.Port();
    const int client = Connect(port);
    ASSERT_GE(client, 0);
    WakeFd wake;
    // The second argument is the accept flags, 0 here, as with Accept(wake, flags) further down.
    int served = earlier.Accept(wake, 0);
    ASSERT_GE(served, 0);
    if (c.serverClosesFirst) {
      ::close(served);
      served = -1;
      char byte;
      // recv returning 0 means end of stream, so the server's close has reached the client before
      // the client closes too.
      EXPECT_EQ(::recv(client, &byte, 1, 0), 0) << "the server's close reached the client";
      ::close(client);
    }
    earlier.Close();
    // A plain bind fails, which shows that the restart below has to bind beside a socket still on
    // the port.
    ASSERT_FALSE(PlainBindSucceeds(port)) << "a socket of the connection holds the port";

    ListeningSocket restarted;
    ASSERT_EQ(restarted.Open(SOCK_STREAM, "127.0.0.1", port), ListenResult::kOk);
    ASSERT_TRUE(restarted.Listen(SOMAXCONN));
    const int next = Connect(port);
    EXPECT_GE(next, 0);
    const int accepted = restarted.Accept(wake, 0);
    EXPECT_GE(accepted, 0);
    ::close(accepted);
    ::close(next);
    // In the still-open case the earlier connection is closed only now, after the restart has been
    // shown to work beside it.
    if (served >= 0) {
      ::close(served);
      ::close(client);
    }
  }
}

TEST(ListeningSocketTest, AcceptGivesTheClientWithTheAskedFlags) {
  ListeningSocket listener;
  ListenOnLoopback(listener);
  WakeFd wake;
  errno = 0;
  // With no client queued, TryAccept does not wait and reports EAGAIN.
  EXPECT_EQ(listener.TryAccept(0), -1) << "no client waits";
  EXPECT_EQ(errno, EAGAIN);
  const int kFlags[] = {0, SOCK_NONBLOCK};
  for (const int flags : kFlags) {
    SCOPED_TRACE(flags);
    // Both the waiting Accept and the caller-polled TryAccept are checked with each flag value.
    for (const bool polledByCaller : {false, true}) {
      const int client = Connect(listener.Port());
      ASSERT_GE(client, 0);
      const int accepted =
          polledByCaller ? listener.TryAccept(flags) : listener.Accept(wake, flags);
      ASSERT_GE(accepted, 0);
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      ASSERT_EQ(::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &length), 0);
      // Matching the peer's port with the client's local port shows that the accepted socket
      // belongs to that client.
      EXPECT_EQ(peer.sin_port, LocalAddress(client).sin_port) << "the client that connected";
      // O_NONBLOCK is set on the accepted socket exactly when SOCK_NONBLOCK was asked for.
      EXPECT_EQ((::fcntl(accepted, F_GETFL) & O_NONBLOCK) != 0, flags == SOCK_NONBLOCK);
      EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0);
      ::close(accepted);
      ::close(client);
    }
  }
}

TEST(ListeningSocketTest, AWakeUpEndsAnAcceptAndWinsOverAWaitingClient) {
  ListeningSocket listener;
  ListenOnLoopback(listener);
  WakeFd wake;
  ASSERT_TRUE(wake.IsValid());

  // tid stays 0 until the waiter has started, which the loop below waits for.
  std::atomic<pid_t> tid{0};
  std::atomic<int> result{0};
  std::thread waiter([&] {
    tid.store(::gettid());
    result.store(listener.Accept(wake, 0));
  });
  // Set only once the waiter sleeps in its poll (where /proc tells), so the
  // wake-up has to end a wait that is under way; a lost wake-up leaves the
  // join hanging.
  while (tid.load() == 0 || ThreadState(tid.load()) == 'R') std::this_thread::yield();
  wake.Set();
  waiter.join();
  EXPECT_EQ(result.load(), kAcceptWoken);

  const int client = Connect(listener.Port());
  ASSERT_GE(client, 0);
  // The wake-up is still set after the first Accept returned, so it wins over the client already
  // queued.
  EXPECT_EQ(listener.Accept(wake, 0), kAcceptWoken) << "a stop comes before the next client";
  wake.Clear();
  // After Clear the same listener hands out that queued client.
  const int accepted = listener.Accept(wake, 0);
  EXPECT_GE(accepted, 0) << "the waiting client once the wake-up is cleared";
  ::close(accepted);
  ::close(client);
}
