/*
 * Tests the control server against the test cluster: each test builds a 107-byte request with
 * Request, sends it with SendAndAwaitClose, and then reads the subscriber's stored requests back
 * through RequestsOf. The fixture writes the address and a free port to the configuration before
 * making the server, which is already bound when construction returns, and registers a subscriber
 * of its own. The tests without a database cover binding beside a lingering connection, refusing
 * an address that does not parse, and how the port and address setters treat the configuration
 * file.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CentralStation/Listeners/PcsControlServer.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "platform/ListeningSocket.h"
#include "tests/integration/control/SessionTestSupport.h"
#include "tests/support/FreePort.h"

namespace {

using sessiontest::RequestsOf;
using sessiontest::Subscriber;


// The 107 bytes of a control request.
std::vector<std::uint8_t> Request(const char* keyword, int type, const std::uint8_t mac[6],
                                  std::uint32_t lifetime, std::uint32_t sessionNumber) {
  // Layout: keyword at 0..6, type little-endian at 7..8, MAC at 9..14, lifetime little-endian at
  // 21..24, session number little-endian at 27..30; bytes 25..26 stay zero, and each byte from 31
  // on holds its own index, so copied session data can be checked byte by byte. For example,
  // session number 0x1234 gives bytes 34 12 00 00 at 27..30.
  std::vector<std::uint8_t> r(107, 0);
  std::memcpy(r.data(), keyword, 7);
  r[7] = static_cast<std::uint8_t>(type);
  r[8] = static_cast<std::uint8_t>(type >> 8);
  std::memcpy(&r[9], mac, 6);
  std::memset(&r[15], 0xEE, 6);  // not read
  sessiontest::PutLE32(&r[21], lifetime);
  sessiontest::PutLE32(&r[27], sessionNumber);
  for (std::size_t i = 31; i < 107; ++i) r[i] = static_cast<std::uint8_t>(i);
  return r;
}

// Keeps the first `size` bytes; at 50 the keyword, type, MAC, lifetime and session number survive,
// but the session data is cut off partway.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Connects to the server, sends `bytes` and waits until the server closes
// the connection. Returns the bytes the server sent back (none expected),
// or -1 when the connection could not be made or was not closed in time.
int SendAndAwaitClose(int port, const std::vector<std::uint8_t>& bytes) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  if (!bytes.empty()) ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(s, SHUT_WR);  // all sent: a short request ends at once
  int received = 0;
  for (;;) {
    pollfd p{s, POLLIN, 0};
    // Nothing within 20 s, or a poll error, counts as not closed in time and yields -1.
    if (::poll(&p, 1, 20000) <= 0) {
      received = -1;
      break;
    }
    char buffer[64];
    const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;  // closed (or reset)
    // Any reply bytes are added up, so a server that answered before closing makes the result
    // nonzero.
    received += static_cast<int>(n);
  }
  ::close(s);
  return received;
}

class ControlServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    QueryMaker::setDBValid(true);
    // The server takes its address and port from this configuration when it is constructed, so
    // both are written before make_unique.
    ConfigFile::SetIniFile("ZarnPC.ini");
    ConfigFile config;
    // The 9 passed is the length of "localhost".
    config.WriteString(kKeyPcsControlServerIp, "localhost", 9);
    config.WriteInteger(kKeyPcsControlServerPort, testsupport::FreeLoopbackPort());
    server_ = std::make_unique<PcsControlServer>();
    // Well below SendAndAwaitClose's 20 s poll, so a server that waits out its whole deadline
    // still closes before the client gives up.
    server_->SetRequestDeadlineMs(2000);
    port_ = server_->BoundPort();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(sub_.Register());
  }
  void TearDown() override {
    // The server goes before the requests are cleared, so no connection still being served can add
    // a row after the clearing.
    server_.reset();
    ClearSessionRequests();
    PData::DeleteQueryMaker();
  }
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  std::unique_ptr<PcsControlServer> server_;
  int port_ = 0;
  Subscriber sub_;
};

TEST_F(ControlServerTest, AddedRequestHoldsLifetimeAndSessionData) {
  // A lowercase keyword is accepted here; the second send below uses uppercase.
  const std::vector<std::uint8_t> request = Request("session", 1, sub_.mac, 0, 0x1234);
  EXPECT_EQ(SendAndAwaitClose(port_, request), 0) << "no reply, closed";
  const std::vector<SessionRequestRec> listed = RequestsOf(sub_.id);
  ASSERT_EQ(listed.size(), 1u);
  // A request of wire type 1 is stored as type 2.
  EXPECT_EQ(listed[0].type, 2);
  EXPECT_EQ(0, std::memcmp(listed[0].mac, sub_.mac, 6));
  EXPECT_EQ(listed[0].expirySet, 0) << "lifetime 0";
  // The stored data begins with the 4 lifetime bytes from offset 21, followed by the 80 bytes from
  // offset 27 up to the end of the request.
  EXPECT_EQ(0, std::memcmp(listed[0].data, &request[21], 4)) << "the lifetime";
  EXPECT_EQ(0, std::memcmp(listed[0].data + 4, &request[27], 80)) << "the session data";

  EXPECT_EQ(SendAndAwaitClose(port_, Request("SESSION", 1, sub_.mac, 600, 0x1235)), 0);
  const std::vector<SessionRequestRec> both = RequestsOf(sub_.id);
  ASSERT_EQ(both.size(), 2u);
  // Lifetime 600 sets an expiry, and RequestsOf returns rows in the order they were made, so this
  // second row comes last.
  EXPECT_EQ(both[1].expirySet, 1);
}

// Each case must still end in a close with no reply, and none of them may add a row.
TEST_F(ControlServerTest, RequestsThatAddNothing) {
  Subscriber unknown;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"unregistered MAC", Request("SESSION", 1, unknown.mac, 0, 1)},
      {"bad keyword", Request("SESSIOX", 1, sub_.mac, 0, 2)},
      {"other type", Request("SESSION", 2, sub_.mac, 0, 3)},
      {"cut short", Cut(Request("SESSION", 1, sub_.mac, 0, 4), 50)},
      {"nothing sent", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SendAndAwaitClose(port_, c.bytes), 0);
  }
  EXPECT_TRUE(RequestsOf(sub_.id).empty());
  // The server still serves the next client.
  EXPECT_EQ(SendAndAwaitClose(port_, Request("SESSION", 1, sub_.mac, 0, 5)), 0);
  EXPECT_EQ(RequestsOf(sub_.id).size(), 1u);
}

TEST_F(ControlServerTest, DeleteTakesOnlyTheRequestOfItsSessionNumber) {
  for (std::uint32_t session : {0x21u, 0x22u}) {
    ASSERT_EQ(SendAndAwaitClose(port_, Request("SESSION", 1, sub_.mac, 0, session)), 0);
  }
  // A type-1 row for the same MAC, added directly, to show that the delete below is limited to
  // type 2.
  ASSERT_TRUE(AddSessionRequest(sub_.id, sub_.mac, 1, 1, nullptr, nullptr).Value().IsRow());
  // Wire type 3 with session number 0x21 removes the type-2 row whose data holds 0x21 at offset 4.
  ASSERT_EQ(SendAndAwaitClose(port_, Request("SESSION", 3, sub_.mac, 0, 0x21)), 0);
  const std::vector<SessionRequestRec> listed = RequestsOf(sub_.id);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].type, 2);
  // Offset 4 is the low byte of the little-endian session number, so 0x22 identifies the row that
  // was not deleted.
  EXPECT_EQ(listed[0].data[4], 0x22);
  EXPECT_EQ(listed[1].type, 1) << "another type of the same MAC stays";
}

TEST_F(ControlServerTest, StopEndsAWaitForASilentClient) {
  // A ten-minute deadline, so only Stop can end the server's wait for this client.
  server_->SetRequestDeadlineMs(600000);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::send(s, "SESS", 4, MSG_NOSIGNAL);
  server_->Stop();  // returns although the client never finishes its request
  EXPECT_EQ(server_->BoundPort(), 0);
  ::close(s);
  // Start returns 0 on success and binds again.
  EXPECT_EQ(server_->Start(), 0);
  EXPECT_GT(server_->BoundPort(), 0);
}

TEST_F(ControlServerTest, NewPortOrAddressMovesTheListener) {
  const int moved = testsupport::FreeLoopbackPort();
  // The listener moves at once: BoundPort reports the new port and a request sent there is served.
  server_->SetControlServerPort(moved);
  EXPECT_EQ(server_->BoundPort(), moved);
  EXPECT_EQ(SendAndAwaitClose(moved, Request("SESSION", 1, sub_.mac, 0, 0x31)), 0);
  // Changing the address keeps the port that was just moved to.
  server_->SetControlServerIP("127.0.0.1");
  EXPECT_EQ(server_->GetIP(), "127.0.0.1");
  EXPECT_EQ(server_->BoundPort(), moved);
  EXPECT_EQ(SendAndAwaitClose(moved, Request("SESSION", 1, sub_.mac, 0, 0x32)), 0);
  EXPECT_EQ(RequestsOf(sub_.id).size(), 2u);
}

// No database: a request with a bad keyword is served without one.
TEST(ControlServerListenTest, StartsOnAPortRightAfterAConnectionServedThere) {
  // A port that another listener has just used, with the served connection closed from the server
  // side.
  testsupport::TempHome home;
  ConfigFile::SetIniFile("ZarnPC.ini");
  ConfigFile config;
  config.WriteString(kKeyPcsControlServerIp, "localhost", 9);
  // A listener that closes its side first, as the communicator listener
  // does, leaves the served connection in TIME_WAIT on its port.
  platform::ListeningSocket earlier;
  ASSERT_EQ(earlier.Open(SOCK_STREAM, "127.0.0.1", 0), platform::ListenResult::kOk);
  ASSERT_TRUE(earlier.Listen(SOMAXCONN));
  const int port = earlier.Port();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  platform::WakeFd wake;
  const int served = earlier.Accept(wake, 0);
  ASSERT_GE(served, 0);
  ::close(served);
  char byte;
  // recv returning 0 means the server's FIN arrived, so the served connection is now closing on
  // the server side.
  ASSERT_EQ(::recv(client, &byte, 1, 0), 0) << "the server's close reached the client";
  ::close(client);
  earlier.Close();

  config.WriteInteger(kKeyPcsControlServerPort, port);
  PcsControlServer server;
  // The server was made only after the earlier listener closed, and it binds the very same port.
  EXPECT_EQ(server.BoundPort(), port) << "bound beside the lingering connection";
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 1};
  // A bad keyword is refused before any lookup, which is why this test needs no database.
  EXPECT_EQ(SendAndAwaitClose(port, Request("SESSIOX", 1, mac, 0, 1)), 0);
  // Its own connections end with a reset: a restart right after one binds too.
  server.Stop();
  EXPECT_EQ(server.Start(), 0);
  EXPECT_EQ(server.BoundPort(), port);
}

TEST(ControlServerListenTest, AnAddressThatDoesNotParseIsRefused) {
  testsupport::TempHome home;
  ConfigFile::SetIniFile("ZarnPC.ini");
  ConfigFile config;
  // The length of "not.an.ip" is 9.
  config.WriteString(kKeyPcsControlServerIp, "not.an.ip", 9);
  config.WriteInteger(kKeyPcsControlServerPort, testsupport::FreeLoopbackPort());
  PcsControlServer server;
  EXPECT_EQ(server.BoundPort(), 0) << "never widened to every address";
  // Start reports the reason as an errno value.
  EXPECT_EQ(server.Start(), EADDRNOTAVAIL);
  EXPECT_EQ(server.BoundPort(), 0);
}

// Settings only: nothing listens, and the setters change what they accept.
TEST(ControlServerSettingsTest, PortSetterIgnoresTheCurrentPortAndOutOfRangeValues) {
  testsupport::TempHome home;
  ConfigFile::SetIniFile("ZarnPC.ini");
  ConfigFile config;
  config.WriteInteger(kKeyPcsControlServerPort, 7000);
  // The port comes from the configuration at construction, and BoundPort stays 0.
  PcsControlServer server(true);
  ASSERT_EQ(server.GetPort(), 7000);
  EXPECT_EQ(server.BoundPort(), 0);
  // The file now differs from the server's port, so a write by the setter would show up as a
  // changed value.
  config.WriteInteger(kKeyPcsControlServerPort, 1234);  // a write by the setter shows here
  // The current port, zero, a value above 65535 and a negative value are each ignored, and nothing
  // is written.
  for (int port : {7000, 0, 70000, -1}) {
    SCOPED_TRACE(port);
    server.SetControlServerPort(port);
    EXPECT_EQ(server.GetPort(), 7000);
    EXPECT_EQ(config.ReadInteger(kKeyPcsControlServerPort, 0), 1234) << "nothing written";
  }
  server.SetControlServerPort(7001);
  EXPECT_EQ(server.GetPort(), 7001);
  EXPECT_EQ(config.ReadInteger(kKeyPcsControlServerPort, 0), 7001);
}

TEST(ControlServerSettingsTest, ConfigurationDefaultsAndAddressSetter) {
  testsupport::TempHome home;
  ConfigFile::SetIniFile("ZarnPC.ini");
  ConfigFile config;
  // Port 0 and an address of blanks are both replaced by the defaults.
  config.WriteInteger(kKeyPcsControlServerPort, 0);
  config.WriteString(kKeyPcsControlServerIp, "   ", 3);
  PcsControlServer server(true);
  EXPECT_EQ(server.GetPort(), 7777);
  EXPECT_EQ(config.ReadInteger(kKeyPcsControlServerPort, 0), 7777) << "written back";
  EXPECT_EQ(server.GetIP(), "0.0.0.0");

  // Null, the current address with trailing blanks, a non-address and an address of only three
  // parts are all ignored.
  for (const char* ignored : {static_cast<const char*>(nullptr), "0.0.0.0  ", "not.an.ip", "1.2.3"}) {
    server.SetControlServerIP(ignored);
    EXPECT_EQ(server.GetIP(), "0.0.0.0");
  }
  // Trailing blanks are trimmed, and the trimmed address is also what gets written to the
  // configuration.
  server.SetControlServerIP("192.0.2.5 ");
  EXPECT_EQ(server.GetIP(), "192.0.2.5");
  char stored[16];
  config.ReadString(kKeyPcsControlServerIp, stored, sizeof stored, "", nullptr);
  EXPECT_STREQ(stored, "192.0.2.5");
  PcsControlServer second(false);
  EXPECT_EQ(PcsControlServer::Instance(), &server) << "one instance per process";
}

}  // namespace
