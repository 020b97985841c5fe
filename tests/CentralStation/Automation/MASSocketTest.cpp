#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Automation/MASSocket.h"
#include "platform/WakeFd.h"

namespace {

// A connected pair of non-blocking stream sockets; the far end reads
// nothing unless a test reads it.
struct SocketPair {
  int near = -1;
  int far = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
      near = fds[0];
      far = fds[1];
      const int small = 4096;
      ::setsockopt(near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
  }
  ~SocketPair() {
    if (near >= 0) ::close(near);
    if (far >= 0) ::close(far);
  }
};

// Each send attempt sends what the socket takes and waits only while
// something is left: a socket with room takes everything at once, a full
// one ends as not writable once a wait times out (after saying what went
// out), a stop ends the wait at once, and a peer that went away fails the
// send with its error.
TEST(MASSocketTest, SendsWhatTheSocketTakesAndWaitsOnlyForTheRest) {
  struct Case {
    const char* what;
    std::size_t bytes;
    bool peerGone;
    bool stopped;
    SendResult expected;
  };
  const Case cases[] = {
      {"room for all", 40, false, false, SendResult::kDone},
      {"full socket", 1 << 20, false, false, SendResult::kNotWritable},
      {"full socket and a stop", 1 << 20, false, true, SendResult::kNotWritable},
      {"peer gone", 40, true, false, SendResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    platform::WakeFd wake;
    if (c.stopped) wake.Set();
    if (c.peerGone) {
      ::close(pair.far);
      pair.far = -1;
    }
    const std::vector<std::uint8_t> data(c.bytes, 0x41);
    int partials = 0;
    int retries = 0;
    SendTraces traces;
    traces.partial = [&](int, int) { ++partials; };
    traces.retrying = [&](int) { ++retries; };
    int error = 0;
    const int waitMs = c.stopped ? -1 : 50;
    EXPECT_EQ(SendInAttempts(pair.near, data.data(), static_cast<int>(data.size()), waitMs, wake.Fd(),
                             error, traces),
              c.expected);
    if (c.expected == SendResult::kDone) {
      std::vector<std::uint8_t> got(c.bytes + 1);
      EXPECT_EQ(::recv(pair.far, got.data(), got.size(), 0), static_cast<ssize_t>(c.bytes));
      EXPECT_EQ(partials + retries, 0);
    }
    if (c.expected == SendResult::kNotWritable) {
      EXPECT_EQ(partials, 1);
    }
    if (c.expected == SendResult::kFailed) {
      EXPECT_EQ(error, EPIPE);
    }
  }
}

// The look for an answer is true once the socket holds data or its peer
// closed, and false when nothing came within the spin, or for a descriptor
// that is no socket.
TEST(MASSocketTest, AnAnswerIsSeenWithinTheSpinOnlyWhenItCame) {
  struct Case {
    const char* what;
    bool answered;
    bool peerGone;
    bool closedDescriptor;
    bool expected;
  };
  const Case cases[] = {
      {"an answer waits", true, false, false, true},
      {"the peer closed", false, true, false, true},
      {"nothing came", false, false, false, false},
      {"no descriptor", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    ASSERT_GE(pair.near, 0);
    if (c.answered) {
      ASSERT_EQ(::send(pair.far, "\x06", 1, 0), 1);
    }
    if (c.peerGone) {
      ::close(pair.far);
      pair.far = -1;
    }
    int socket = pair.near;
    if (c.closedDescriptor) {
      ::close(pair.near);
      pair.near = -1;
    }
    EXPECT_EQ(ReadableWithin(socket, std::chrono::microseconds(200)), c.expected);
  }
}

}  // namespace
