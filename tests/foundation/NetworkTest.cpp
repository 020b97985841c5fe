/*
 * Tests Network, which gathers host, DNS and adapter data from a NetworkSource and reads the
 * receiver's settings from the [NETWORKCFG] ini section. From these it derives the site MAC, the
 * addresses in use, the DHCP flag, the web port and the web addresses. Each test fills the fake
 * source and the ini file first and then builds a Network, since the values are taken when it is
 * built, or later on LoadAdapters. Other tests cover the firewall backend, the gpNetwork singleton
 * and connect tests against redirectors. Those use loopback sockets, a manual steady clock and a
 * stoppable worker.
 */
#include "foundation/Network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "platform/SteadyClock.h"
#include "tests/support/FakeFirewall.h"
#include "tests/support/FullListenQueue.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

// Each query returns a copy of the public fields, or fails when its flag is cleared; tests change
// these fields between constructions.
class FakeNetworkSource final : public NetworkSource {
 public:
  bool paramsOk = true, adaptersOk = true, up = false;
  NetworkParams params{"receiver-pc", "10.0.0.53"};
  std::vector<AdapterInfo> adapters;

  bool GetNetworkParams(NetworkParams& out) override {
    if (paramsOk) out = params;
    return paramsOk;
  }
  bool GetAdapters(std::vector<AdapterInfo>& out) override {
    if (adaptersOk) out = adapters;
    return adaptersOk;
  }
  bool AnyInterfaceUp() override { return up; }
};

// The mask is set only when the adapter has an address, so an adapter without addresses also has
// an empty mask. The gateway stays empty unless a test sets it.
AdapterInfo Adapter(std::vector<std::uint8_t> mac, std::uint32_t type,
                    std::vector<std::string> addresses, bool dhcp = false) {
  AdapterInfo a;
  a.hardwareAddress = std::move(mac);
  a.type = type;
  a.addresses = std::move(addresses);
  a.dhcpEnabled = dhcp;
  if (!a.addresses.empty()) a.mask = "255.255.255.0";
  return a;
}

const AdapterInfo kWifi = Adapter({0x02, 0xA4, 0xE7, 0, 0, 0x71}, kAdapterTypeWireless, {"192.168.1.5"});
const AdapterInfo kEthernet = Adapter({0x02, 0xA4, 0xE7, 0, 0, 0x06}, kAdapterTypeEthernet, {"10.0.0.2"});
// Type 1 is neither kAdapterTypeEthernet nor kAdapterTypeWireless, so this adapter never counts as
// Ethernet.
const AdapterInfo kBridge = Adapter({0x02, 0x42, 0, 0, 0, 0x01}, 1, {"172.17.0.1"});

// A temporary program folder with the receiver's ini file.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ConfigFile::SetIniFile(kIniNameReceiver)); }
  void Store(const std::string& body) {
    // The ini file is replaced whole, so keys left over from an earlier case never remain.
    testsupport::WriteFile(ConfigFile::GetIniPath(), "[NETWORKCFG]\r\n" + body);
  }
  std::string Stored(const char* key) {
    char buffer[1100];
    ConfigFile().ReadString(key, buffer, sizeof buffer, "<none>", nullptr);
    return buffer;
  }

  testsupport::TempHome home_;
  FakeNetworkSource source_;
};

// The site's MAC is that of the adapter carrying the listening address,
// wherever it is listed; without one on any adapter, the Ethernet adapter
// of the default route, else the first Ethernet adapter.
TEST_F(NetworkTest, AdapterChoiceTable) {
  AdapterInfo routed = Adapter({0x02, 0xA4, 0xE7, 0, 0, 0x26}, kAdapterTypeEthernet, {"10.0.1.2"});
  routed.gateway = "10.0.1.1";
  const AdapterInfo bare = Adapter({0x02, 0xA4, 0xE7, 0, 0, 0xBB}, kAdapterTypeEthernet, {});
  const AdapterInfo second =
      Adapter({0x02, 0xA4, 0xE7, 0, 0, 0x02}, kAdapterTypeEthernet, {"10.0.2.2"});
  const AdapterInfo zeroMac = Adapter({0, 0, 0, 0, 0, 0}, kAdapterTypeEthernet, {"10.0.3.3"});
  struct Case {
    const char* what;
    std::vector<AdapterInfo> adapters;
    const char* listenIp;
    const char* expected;
  };
  const Case cases[] = {
      {"listening address on Wi-Fi ahead of Ethernet", {kWifi, kEthernet}, "192.168.1.5", "02a4e7000071"},
      {"trailing blanks are trimmed", {kWifi, kEthernet}, "192.168.1.5   ", "02a4e7000071"},
      {"any address: the first Ethernet", {kWifi, kEthernet}, "0.0.0.0", "02a4e7000006"},
      {"no setting: the first Ethernet", {kWifi, kEthernet}, nullptr, "02a4e7000006"},
      {"listening address on Wi-Fi behind Ethernet", {kEthernet, kWifi}, "192.168.1.5",
       "02a4e7000071"},
      {"listening address on the second of two", {bare, second}, "10.0.2.2", "02a4e7000002"},
      {"any address: the Ethernet of the default route", {kEthernet, routed}, "0.0.0.0",
       "02a4e7000026"},
      {"loopback address: the Ethernet of the default route", {bare, routed}, "127.0.0.2",
       "02a4e7000026"},
      {"\"localhost\": the Ethernet of the default route", {kEthernet, routed}, "localhost",
       "02a4e7000026"},
      {"loopback address, no default route: the first Ethernet", {bare, second}, "127.0.0.3",
       "02a4e70000bb"},
      {"listening address on an all-zero MAC", {zeroMac, second}, "10.0.3.3", "02a4e7000002"},
      {"no Ethernet and no match: empty", {kWifi, kBridge}, "10.9.9.9", ""},
      {"no adapters", {}, "0.0.0.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(c.listenIp ? std::string("PCSLISTEN_IP_=") + c.listenIp + "\r\n" : "");
    source_.adapters = c.adapters;
    // A new Network per case picks up that case's ini file and adapters.
    Network network(source_);
    EXPECT_EQ(network.GetAdapterMAC(), c.expected);
  }
}

TEST_F(NetworkTest, AdapterMacBytesFollowTheText) {
  source_.adapters = {kEthernet};
  Network network(source_);
  // The bytes are parsed from the MAC text, so they change whenever SetAdapterMAC changes it.
  EXPECT_EQ(network.GetAdapterMACBytes(), (MACBytes{0x02, 0xA4, 0xE7, 0, 0, 0x06}));
  network.SetAdapterMAC("06c3f1abcdef99");
  // Only the first 12 hex digits are kept. Text too short for six bytes gives empty bytes.
  EXPECT_EQ(network.GetAdapterMAC(), "06c3f1abcdef");
  EXPECT_EQ(network.GetAdapterMACBytes(), (MACBytes{0x06, 0xC3, 0xF1, 0xAB, 0xCD, 0xEF}));
  network.SetAdapterMAC("06c3");  // short text: no bytes
  EXPECT_EQ(network.GetAdapterMACBytes(), MACBytes{});
}

TEST_F(NetworkTest, AddressesAndEachAdapterKeepsItsOwn) {
  // An 8-byte hardware address is cut to its first six bytes (12 digits) in macText. The addresses
  // of the adapter in use are joined with '\n'.
  AdapterInfo first = Adapter({1, 2, 3, 4, 5, 6, 7, 8}, kAdapterTypeEthernet,
                              {"10.0.0.2", "10.0.0.3"}, /*dhcp=*/true);
  first.gateway = "10.0.0.1";
  AdapterInfo second = Adapter({9, 9, 9, 9, 9, 9}, kAdapterTypeWireless, {"192.168.7.7"});
  source_.adapters = {first, second};
  Network network(source_);
  EXPECT_EQ(network.GetIPAddressList(), "10.0.0.2\n10.0.0.3");
  EXPECT_EQ(network.GetFirstIPAddress(), "10.0.0.2");
  EXPECT_EQ(network.GetGateway(), "10.0.0.1");
  EXPECT_EQ(network.GetHostName(), "receiver-pc");
  EXPECT_EQ(network.GetDNSServer(), "10.0.0.53");
  EXPECT_TRUE(network.IsDHCPEnabled()) << "one adapter with DHCP is enough";
  ASSERT_EQ(network.GetAdapters().size(), 2u);
  EXPECT_EQ(network.GetAdapters()[0].macText, "010203040506") << "cut to 12 digits";
  EXPECT_EQ(network.GetAdapters()[0].addresses, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  EXPECT_EQ(network.GetAdapters()[1].addresses, (std::vector<std::string>{"192.168.7.7"}));
  EXPECT_TRUE(network.GetAdapters()[0].dhcpEnabled);
  EXPECT_FALSE(network.GetAdapters()[1].dhcpEnabled);
}

// The address the receiver is known by (its site row, the partner's
// queries) is that of the adapter it really uses: the one that carries the
// listening address, else the first with an IPv4 address; links without an
// address listed after the physical one change nothing.
TEST_F(NetworkTest, AddressesDescribeTheAdapterInUse) {
  AdapterInfo physical = Adapter({2, 0, 0, 0, 0, 1}, kAdapterTypeEthernet, {"10.0.0.2"});
  physical.gateway = "10.0.0.1";
  const AdapterInfo bare1 = Adapter({2, 0, 0, 0, 0, 2}, kAdapterTypeEthernet, {});
  const AdapterInfo bare2 = Adapter({2, 0, 0, 0, 0, 3}, kAdapterTypeEthernet, {});
  AdapterInfo twoAddresses =
      Adapter({2, 0, 0, 0, 0, 4}, kAdapterTypeWireless, {"192.168.7.7", "192.168.7.8"});
  twoAddresses.mask = "255.255.0.0";
  struct Case {
    const char* what;
    std::vector<AdapterInfo> adapters;
    const char* listenIp;
    const char* list;
    const char* first;
    const char* mask;
    const char* gateway;
  };
  // A listening address found on an adapter selects it: its whole list, its mask and its gateway,
  // with the listening address itself as the first IP. A listening address on no adapter keeps the
  // first adapter that has an address, but reports itself as the first IP; "localhost" counts as
  // 127.0.0.1. Adapters with no address are skipped for these fields.
  const Case cases[] = {
      {"virtual links without an address after the physical one", {physical, bare1, bare2},
       "0.0.0.0", "10.0.0.2", "10.0.0.2", "255.255.255.0", "10.0.0.1"},
      {"adapters without an address ahead are skipped", {bare1, bare2, physical}, nullptr,
       "10.0.0.2", "10.0.0.2", "255.255.255.0", "10.0.0.1"},
      {"the adapter carrying the listening address", {physical, twoAddresses, bare1},
       "192.168.7.8 ", "192.168.7.7\n192.168.7.8", "192.168.7.8", "255.255.0.0", ""},
      {"a listening address on no adapter (loopback)", {physical, bare1}, "127.0.0.2",
       "10.0.0.2", "127.0.0.2", "255.255.255.0", "10.0.0.1"},
      {"\"localhost\" binds 127.0.0.1", {physical}, "localhost", "10.0.0.2", "127.0.0.1",
       "255.255.255.0", "10.0.0.1"},
      {"no adapter has an address", {bare1, bare2}, "0.0.0.0", "", "", "", ""},
      {"no address and a listening address", {bare1}, "127.0.0.3", "", "127.0.0.3", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(c.listenIp ? std::string("PCSLISTEN_IP_=") + c.listenIp + "\r\n" : "");
    source_.adapters = c.adapters;
    Network network(source_);
    EXPECT_EQ(network.GetIPAddressList(), c.list);
    EXPECT_EQ(network.GetFirstIPAddress(), c.first);
    EXPECT_EQ(network.GetSubnetMask(), c.mask);
    EXPECT_EQ(network.GetGateway(), c.gateway);
  }
}

TEST_F(NetworkTest, DhcpFlagIsStickyUntilReset) {
  source_.adapters = {Adapter({1, 1, 1, 1, 1, 1}, kAdapterTypeEthernet, {"10.0.0.2"}, true)};
  Network network(source_);
  ASSERT_TRUE(network.IsDHCPEnabled());
  source_.adapters = {kEthernet};
  network.LoadAdapters();
  // Reloading adapters without DHCP does not clear the flag; only Reset does, and it stays clear
  // after the next load.
  EXPECT_TRUE(network.IsDHCPEnabled());
  network.Reset();
  EXPECT_FALSE(network.IsDHCPEnabled());
  network.LoadAdapters();
  EXPECT_FALSE(network.IsDHCPEnabled());
}

TEST_F(NetworkTest, FailedQueriesLeaveTheirFieldsEmpty) {
  source_.adapters = {kEthernet};
  source_.paramsOk = false;
  {
    // When the parameter query fails, the adapters are not queried either, so the host name, the
    // adapter list and the MAC all stay empty.
    Network network(source_);
    EXPECT_EQ(network.GetHostName(), "");
    EXPECT_TRUE(network.GetAdapters().empty()) << "adapters are not read without parameters";
    EXPECT_EQ(network.GetAdapterMAC(), "");
  }
  source_.paramsOk = true;
  source_.adaptersOk = false;
  // When only the adapter query fails, the host name still comes from the parameters.
  Network network(source_);
  EXPECT_EQ(network.GetHostName(), "receiver-pc");
  EXPECT_TRUE(network.GetAdapters().empty());
  EXPECT_EQ(network.GetIPAddressList(), "");
}

TEST_F(NetworkTest, OwnMacFromTheSettings) {
  {
    Network network(source_);
    // With no stored MAC, the text is twelve zeros and the bytes are empty.
    EXPECT_EQ(network.GetPCMAC(), "000000000000");
    EXPECT_EQ(network.GetPCMACBytes(), MACBytes{});
  }
  Store("PC_ORVALINK_MAC_=02A4E7000001FFFF\r\n");
  {
    Network network(source_);
    // The stored value is cut to 12 characters with its case kept.
    EXPECT_EQ(network.GetPCMAC(), "02A4E7000001");
    EXPECT_EQ(network.GetPCMACBytes(), (MACBytes{0x02, 0xA4, 0xE7, 0x00, 0x00, 0x01}));
  }
  Store("PC_ORVALINK_MAC_=02zz\r\n");
  Network network(source_);
  // Text that is not valid hex gives empty bytes.
  EXPECT_EQ(network.GetPCMACBytes(), MACBytes{});
}

TEST_F(NetworkTest, WebPortTable) {
  struct Case {
    const char* stored;
    std::uint16_t expected;
    const char* afterwards;
  };
  // A missing port reads as 443 without writing anything. 0, values over 65535 and negatives read
  // as 443, and 443 is written back; a valid port is kept as stored.
  const Case cases[] = {
      {nullptr, 443, "<none>"},   {"0", 443, "443"},        {"70000", 443, "443"},
      {"-5", 443, "443"},         {"8443", 8443, "8443"},   {"65535", 65535, "65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "missing");
    Store(c.stored ? std::string("WEBPORT_=") + c.stored + "\r\n" : "");
    Network network(source_);
    EXPECT_EQ(network.GetWebPort(), c.expected);
    EXPECT_EQ(Stored(kKeyWebPort), c.afterwards);
  }
  Network network(source_);
  // Setting 0 reads back as 65535, while any other value is kept and stored.
  network.SetWebPort(0);
  EXPECT_EQ(network.GetWebPort(), 65535);
  network.SetWebPort(444);
  EXPECT_EQ(network.GetWebPort(), 444);
  EXPECT_EQ(Stored(kKeyWebPort), "444");
}

TEST_F(NetworkTest, WebAddressSetters) {
  Store("GETCODEURL_=https://code.example/a;\r\nODPRIVATEURL_=https://private.example\r\n");
  Network network(source_);
  // A trailing ';' is part of the stored URL and is kept.
  EXPECT_EQ(network.GetCodeURL(), "https://code.example/a;");
  EXPECT_EQ(network.GetODPrivateURL(), "https://private.example");

  // It returns 0 and keeps the old URL for an empty value or an unchanged one. A new value returns
  // 1 and is stored.
  EXPECT_EQ(network.SetGetCodeURL(""), 0);
  EXPECT_EQ(network.GetCodeURL(), "https://code.example/a;");
  EXPECT_EQ(network.SetGetCodeURL("https://code.example/a;"), 0);
  EXPECT_EQ(network.SetGetCodeURL("https://code.example/b;"), 1);
  EXPECT_EQ(Stored(kKeyGetCodeUrl), "https://code.example/b;");

  network.SetODPrivateURL("");
  EXPECT_EQ(network.GetODPrivateURL(), "");
  EXPECT_EQ(Stored(kKeyOdPrivateUrl), "<none>") << "an empty value reads as missing";

  const std::string longUrl = "https://" + std::string(1100, 'x');
  network.SetODPrivateURL(longUrl);
  // A URL longer than 1023 characters is kept cut to its first 1023.
  EXPECT_EQ(network.GetODPrivateURL(), longUrl.substr(0, 1023));
}

TEST_F(NetworkTest, FirewallStepGoesThroughTheBackend) {
  FakeFirewallState state;
  state.on = true;
  FakeFirewallBackend backend(state);
  Network network(source_, backend);
  // With the fake firewall on, authorizing the program path records it as enabled.
  EXPECT_TRUE(network.AuthorizeInFirewall("/usr/bin/SVCZarn", "ZarnPC"));
  EXPECT_TRUE(state.programs.at("/usr/bin/SVCZarn").enabled);
  state.openResult = kFwFail;
  // A failing open in the backend makes the authorization return false.
  EXPECT_FALSE(network.AuthorizeInFirewall("/usr/bin/SVCZarn", "ZarnPC"));
}

TEST_F(NetworkTest, SingletonIsTakenOnlyWhenFree) {
  ASSERT_EQ(gpNetwork, nullptr);
  {
    Network first(source_);
    // The first Network built takes the global pointer while it is null. A later one neither takes
    // it nor clears it when destroyed, and it becomes null again only when its owner is destroyed.
    EXPECT_EQ(gpNetwork, &first);
    {
      Network second(source_);
      EXPECT_EQ(gpNetwork, &first);
    }
    EXPECT_EQ(gpNetwork, &first);
  }
  EXPECT_EQ(gpNetwork, nullptr);
}

TEST_F(NetworkTest, IsConnectedAsksTheSource) {
  Network network(source_);
  EXPECT_FALSE(network.IsConnected());
  source_.up = true;
  // The source is asked on every call, so a change after construction shows up at once.
  EXPECT_TRUE(network.IsConnected());
}

// A TCP socket on a free loopback port: listening, or closed again so that
// the port refuses connects.
class LoopbackPort {
 public:
  // Binding to port 0 lets the system pick a free loopback port, which getsockname reads back. A
  // port that is not listening is closed at once, so connects to it are refused.
  explicit LoopbackPort(bool listening, int backlog = 16) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening) EXPECT_EQ(listen(fd_, backlog), 0);
    else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Octets in address order, 127.0.0.1.
constexpr std::array<std::uint8_t, 4> kLoopback{127, 0, 0, 1};

TEST_F(NetworkTest, RedirectorConnectTable) {
  Network network(source_);
  LoopbackPort listening(true);
  LoopbackPort refused(false);
  EXPECT_EQ(network.TestRedirector(kLoopback, listening.port(), 2000), 0);
  EXPECT_EQ(network.TestRedirector(kLoopback, refused.port(), 2000), -1)
      << "a refused connect is no answer";
  EXPECT_EQ(network.TestRedirector({0, 0, 0, 0}, listening.port(), 2000), -1)
      << "0.0.0.0 names no redirector, even with a local listener";
}

// The connect's time limit is on the network object's steady clock: a
// connect that stays pending fails only once that clock reaches the limit.
TEST_F(NetworkTest, RedirectorThatNeverAnswersTimesOut) {
  platform::ManualSteadyClock clock;
  Network network(source_, ShippedFirewallBackend(), clock);
  // A listener whose accept queue is full drops further connection requests,
  // so the next connect stays pending until the time limit.
  LoopbackPort silent(true, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(silent.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  // 1 marks that the tester has not returned, since the method yields only 0 or -1.
  std::atomic<int> result{1};
  std::thread tester(
      [&] { result = network.TestRedirector(kLoopback, silent.port(), 300); });
  // The tester is blocked on the manual clock, waiting out its limit.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  clock.Advance(std::chrono::milliseconds(299));
  // Waiting again after the advance makes sure the tester has rechecked the clock and gone back to
  // waiting, so the result below is not read too early.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return clock.Waiting() == 1; }));
  EXPECT_EQ(result.load(), 1) << "ended at 299 ms of 300";
  // The last millisecond brings the clock to the 300 ms limit, so the connect fails and the thread
  // can be joined.
  clock.Advance(std::chrono::milliseconds(1));
  tester.join();
  EXPECT_EQ(result.load(), -1);
  for (const int fd : fillers) close(fd);
}

TEST_F(NetworkTest, AStopRequestEndsARedirectorTestWhoseConnectIsUnderWay) {
  Network network(source_);
  testsupport::FullListenQueue silent;
  ASSERT_TRUE(silent.Fill());
  std::atomic<int> result{1};
  platform::StoppableThread worker;
  ASSERT_TRUE(worker.Start("test worker", [&](platform::StoppableThread::Control& control) {
    // Passing the worker's control lets RequestStop end the connect long before its 60-second
    // limit.
    result = network.TestRedirector(kLoopback, silent.Port(), 60000, &control);
  }));
  worker.RequestStop();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return result.load() != 1; }))
      << "the test waited out its minute";
  // A stopped test reports -1, the same as a failed connect.
  EXPECT_EQ(result.load(), -1);
  worker.Stop();
}

TEST_F(NetworkTest, RedirectorTestReportsEachRowOnAWorker) {
  Network network(source_);
  LoopbackPort listening(true);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::string> events;
  bool finished = false;

  RedirectorTest test;
  test.port = listening.port();
  test.connectTimeoutMs = 2000;
  // Each row asks for its redirector address in network byte order; row 2 gets 0, which reads as
  // 0.0.0.0.
  test.nextRedirector = [](int row) -> std::uint32_t {
    return row == 2 ? 0 : htonl(INADDR_LOOPBACK);
  };
  // A progress call with w 0 carries text, and the others are logged as "w,l". w -1 is the last
  // call, which wakes the waiting test.
  test.progress = [&](int w, long l, const std::string& text) {
    std::lock_guard lock(mutex);
    events.push_back(w == 0 ? text : std::to_string(w) + "," + std::to_string(l));
    if (w == -1) {
      finished = true;
      done.notify_all();
    }
  };
  // The test runs on a worker, and this thread waits, bounded, for the final call before stopping
  // it.
  network.RunRedirectorTest(true, test);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return finished; }));
  }
  network.RunRedirectorTest(false);
  // For each row there is "row,2", then the "Testing Redir" text, then "row,1" if it was reached
  // or "row,-1" if not. The run ends with "-1,0".
  EXPECT_EQ(events, (std::vector<std::string>{
                        "1,2", "Testing Redir 127.0.0.1", "1,1",
                        "2,2", "Testing Redir 0.0.0.0", "2,-1",
                        "3,2", "Testing Redir 127.0.0.1", "3,1",
                        "-1,0"}));
}

TEST_F(NetworkTest, NoProgressWindowMeansNothingIsSent) {
  Network network(source_);
  network.PostTestProgress(1, 2);  // no window: must simply do nothing
  int calls = 0;
  RedirectorTest test;
  test.progress = [&](int, long, const std::string&) { ++calls; };
  // Starting and then stopping a run may call the callback; the count is taken only after the
  // stop.
  network.RunRedirectorTest(true, test);
  network.RunRedirectorTest(false);
  const int afterOff = calls;
  // Once the run is off, progress posted later no longer reaches the callback.
  network.PostTestProgress("late");
  EXPECT_EQ(calls, afterOff);
}

}  // namespace
