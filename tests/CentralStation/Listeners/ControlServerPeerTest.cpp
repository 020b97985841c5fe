// Who the control server serves, and for how long, without a database: a
// request with a bad keyword is read and traced, so a served connection
// shows in the trace.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CentralStation/Listeners/PcsControlServer.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Trace.h"
#include "platform/SteadyClock.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr char kServed[] = "Control Server: Recvd Bad data.";
constexpr char kRefused[] = "refused: not in PCSCONTROL_ALLOW_";

// A client socket connected from `source` to 127.0.0.1:port; -1 when the
// connection was refused.
int ConnectFrom(const char* source, int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Waits until the server has closed `s` (a read sees the end or a reset).
bool AwaitClose(int s) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(testsupport::kWaitLimit.count())) <= 0) return false;
  char byte;
  return ::recv(s, &byte, 1, 0) <= 0;
}

class ControlServerPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_.SetWindow(true, &lines_);
    ConfigFile::SetIniFile("ZarnPC.ini");
    ConfigFile config;
    config.WriteString(kKeyPcsControlServerIp, "127.0.0.1", 9);
    config.WriteInteger(kKeyPcsControlServerPort, testsupport::FreeLoopbackPort());
  }
  void TearDown() override { trace_.SetWindow(false, nullptr); }

  testsupport::TempHome home_;
  clsTrace trace_;
  testsupport::TraceLines lines_;
};

// Only the listed peers are served; any other is closed unread. Loopback
// has every 127.x address, so a client can come from one not listed.
TEST_F(ControlServerPeerTest, OnlyListedPeersAreServed) {
  struct Case {
    const char* allow;  // null: the key is not set
    const char* source;
    bool served;
  };
  for (const Case& c : {Case{nullptr, "127.0.0.1", true}, Case{nullptr, "127.0.0.2", false},
                        Case{"10.0.0.9; 127.0.0.2 ", "127.0.0.2", true},
                        Case{"10.0.0.9", "127.0.0.1", false}, Case{"localhost", "127.0.0.1", false}}) {
    SCOPED_TRACE(testing::Message() << (c.allow ? c.allow : "(unset)") << " from " << c.source);
    if (c.allow != nullptr) {
      ConfigFile().WriteString(kKeyPcsControlAllow, c.allow, std::char_traits<char>::length(c.allow));
    }
    PcsControlServer server;
    ASSERT_GT(server.BoundPort(), 0);
    const int servedBefore = lines_.Count(kServed), refusedBefore = lines_.Count(kRefused);
    const int s = ConnectFrom(c.source, server.BoundPort());
    ASSERT_GE(s, 0);
    const std::string request = "SESSIOX" + std::string(100, '\0');
    ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(AwaitClose(s));
    ::close(s);
    server.Stop();
    EXPECT_EQ(lines_.Count(kServed) - servedBefore, c.served ? 1 : 0);
    EXPECT_EQ(lines_.Count(kRefused) - refusedBefore, c.served ? 0 : 1);
  }
}

// "localhost" binds the loopback address only, never every address.
TEST_F(ControlServerPeerTest, LocalhostBindsTheLoopbackAddressOnly) {
  ConfigFile config;
  config.WriteString(kKeyPcsControlServerIp, "localhost", 9);
  PcsControlServer server;
  ASSERT_GT(server.BoundPort(), 0);
  EXPECT_EQ(server.GetIP(), "localhost");
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
  other.sin_port = htons(static_cast<std::uint16_t>(server.BoundPort()));
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_NE(::connect(s, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  ::close(s);
  const int own = ConnectFrom("127.0.0.1", server.BoundPort());
  EXPECT_GE(own, 0);
  if (own >= 0) ::close(own);
}

// A client that sends a byte now and then, each well within any per-read
// wait, is closed at the request's deadline, long before its request is
// whole: the deadline runs from the accept, not from the last byte.
TEST_F(ControlServerPeerTest, TricklingClientIsClosedAtTheRequestDeadline) {
  platform::ManualSteadyClock clock;
  PcsControlServer server(clock);
  server.SetRequestDeadlineMs(300);
  ASSERT_GT(server.BoundPort(), 0);
  const int s = ConnectFrom("127.0.0.1", server.BoundPort());
  ASSERT_GE(s, 0);
  // The server reads the request: its deadline is set.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  const std::string request = "SESSION" + std::string(100, '\1');
  for (std::size_t sent = 0; sent < 2; ++sent) {
    ASSERT_EQ(::send(s, &request[sent], 1, MSG_NOSIGNAL), 1);
    clock.Advance(std::chrono::milliseconds(100));
  }
  pollfd p{s, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "closed at 200 ms of 300";
  ASSERT_EQ(::send(s, &request[2], 1, MSG_NOSIGNAL), 1);
  clock.Advance(std::chrono::milliseconds(100));
  EXPECT_TRUE(AwaitClose(s));
  ::close(s);
  EXPECT_TRUE(lines_.Await("CtlSvr: Control Server: Error Recving data."));
}

}  // namespace
