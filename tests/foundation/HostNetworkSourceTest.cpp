/*
 * Tests the host network reader piece by piece on hand-made inputs. The pieces are route text for
 * default gateways, resolv.conf text for the DNS server, rtnetlink address dumps for the permanent
 * flag, getifaddrs lists for links, and sysfs folders for adapter type and operstate.
 * AssembleAdapters joins links, sysfs, gateways and address flags into the adapter list.
 * DumpBuilder and FakeIfaddrs build kernel-shaped input so each parser sees exact bytes, and the
 * last test runs against the real system.
 */
#include "foundation/HostNetworkSource.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/support/TempHome.h"

namespace {

// Addresses are little-endian hex, so 0101A8C0 read from its last byte is 192.168.1.1. Only rows
// with destination 0 and the up flag (0001 in 0003) count, and eth2's 0002 is not up. The eth0 row
// with metric 100 is kept over the one with 200. The short eth3 line is skipped.
TEST(HostNetworkSourceTest, DefaultGatewaysFromTheRouteTable) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"   // on-link, no gateway
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"  // default
      "eth0\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"  // second default
      "eth1\t0000000A\t0100000A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"    // not a default
      "eth2\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"    // not up
      "eth3\tzz\n";
  const auto gateways = ParseRouteGateways(table);
  EXPECT_EQ(gateways, (std::map<std::string, std::string>{{"eth0", "192.168.1.1"}}));
}

TEST(HostNetworkSourceTest, FirstNameserverAndTheResolverStub) {
  EXPECT_EQ(FirstNameserver("# comment\nsearch lan\nnameserver 10.0.0.1\nnameserver 10.0.0.2\n"),
            "10.0.0.1");
  // Text without a nameserver line gives an empty string.
  EXPECT_EQ(FirstNameserver("search lan\n"), "");

  testsupport::TempHome home;
  HostNetworkPaths paths;
  paths.resolvConf = home.Home() + "resolv.conf";
  paths.upstreamResolvConf = home.Home() + "upstream.conf";
  // The main file names only the local stub, so the upstream file's server is used when it exists.
  testsupport::WriteFile(paths.resolvConf, "nameserver 127.0.0.53\noptions edns0\n");
  testsupport::WriteFile(paths.upstreamResolvConf, "nameserver 192.0.2.10\n");
  NetworkParams params;
  ASSERT_TRUE(HostNetworkSource(paths).GetNetworkParams(params));
  EXPECT_EQ(params.dnsServer, "192.0.2.10");
  EXPECT_FALSE(params.hostName.empty());

  paths.upstreamResolvConf = home.Home() + "missing.conf";
  ASSERT_TRUE(HostNetworkSource(paths).GetNetworkParams(params));
  EXPECT_EQ(params.dnsServer, "127.0.0.53") << "the stub stays when nothing better is known";
}

// Builds an rtnetlink address dump by hand.
class DumpBuilder {
 public:
  void Address(int family, int index, std::uint8_t ifaFlags, const char* address,
               const std::uint32_t* extendedFlags = nullptr) {
    // The offset lets several messages be appended into one buffer, each finished on its own.
    const std::size_t start = bytes_.size();
    // NLMSG_LENGTH covers the header plus ifaddrmsg; Grow pads that to the 4-byte netlink
    // alignment.
    Grow(NLMSG_LENGTH(sizeof(ifaddrmsg)));
    auto* message = reinterpret_cast<ifaddrmsg*>(bytes_.data() + start + NLMSG_HDRLEN);
    message->ifa_family = static_cast<std::uint8_t>(family);
    message->ifa_flags = ifaFlags;
    message->ifa_index = static_cast<std::uint32_t>(index);
    in_addr ip{};
    // The address is always parsed as IPv4, so the AF_INET6 case in the tests differs only in its
    // family field.
    inet_pton(AF_INET, address, &ip);
    Attribute(IFA_ADDRESS, &ip, 4);
    // The optional IFA_FLAGS attribute carries 32-bit flags that the parser prefers over
    // ifa_flags.
    if (extendedFlags != nullptr) Attribute(IFA_FLAGS, extendedFlags, 4);
    // Called after the attributes so nlmsg_len covers them.
    Finish(start, RTM_NEWADDR);
  }
  void Done() {
    const std::size_t start = bytes_.size();
    Grow(NLMSG_LENGTH(sizeof(int)));
    Finish(start, NLMSG_DONE);
  }
  void Error() {
    const std::size_t start = bytes_.size();
    Grow(NLMSG_LENGTH(sizeof(nlmsgerr)));
    Finish(start, NLMSG_ERROR);
  }
  // Returns a reference so tests can copy the bytes or append after a first parse.
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void Grow(std::size_t n) { bytes_.resize(bytes_.size() + NLMSG_ALIGN(n), 0); }
  void Attribute(unsigned short type, const void* data, std::size_t size) {
    const std::size_t at = bytes_.size();
    // RTA_SPACE pads the attribute, while rta_len records the unpadded RTA_LENGTH.
    bytes_.resize(at + RTA_SPACE(size), 0);
    auto* attribute = reinterpret_cast<rtattr*>(bytes_.data() + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(attribute), data, size);
  }
  void Finish(std::size_t start, unsigned short type) {
    auto* header = reinterpret_cast<nlmsghdr*>(bytes_.data() + start);
    // The length spans everything appended since start, so Finish must come last for each message.
    header->nlmsg_len = static_cast<std::uint32_t>(bytes_.size() - start);
    header->nlmsg_type = type;
  }
  std::vector<std::uint8_t> bytes_;
};

TEST(HostNetworkSourceTest, AddressDumpGivesThePermanentFlag) {
  DumpBuilder dump;
  const std::uint32_t permanent = IFA_F_PERMANENT;
  const std::uint32_t leased = 0;
  dump.Address(AF_INET, 2, IFA_F_PERMANENT, "10.0.0.2");
  dump.Address(AF_INET, 3, 0, "192.168.1.20");
  // The extended flags decide in both directions: they set the permanent flag here, and clear it
  // in the next line's case.
  dump.Address(AF_INET, 4, 0, "192.168.2.20", &permanent);           // extended flags win
  dump.Address(AF_INET, 5, IFA_F_PERMANENT, "192.168.3.20", &leased);
  dump.Address(AF_INET6, 2, 0, "0.0.0.0");  // not IPv4: skipped
  std::vector<AddressFlags> out;
  // Without NLMSG_DONE the dump is unfinished and the parse returns 0.
  EXPECT_EQ(ParseAddressDump(dump.bytes().data(), dump.bytes().size(), out), 0);
  dump.Done();
  out.clear();
  // After Done the parse returns 1 and keeps the four IPv4 entries in order.
  EXPECT_EQ(ParseAddressDump(dump.bytes().data(), dump.bytes().size(), out), 1);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].index, 2);
  EXPECT_EQ(out[0].address, "10.0.0.2");
  EXPECT_TRUE(out[0].permanent);
  EXPECT_FALSE(out[1].permanent);
  EXPECT_TRUE(out[2].permanent);
  EXPECT_FALSE(out[3].permanent);
}

TEST(HostNetworkSourceTest, MalformedDumpsAreRefusedWithinTheirBytes) {
  DumpBuilder dump;
  dump.Address(AF_INET, 2, 0, "10.0.0.2");
  const std::vector<std::uint8_t> whole = dump.bytes();
  // Every prefix of a valid message, down to one byte, must be refused with -1.
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    // Exactly the cut length on the heap, so a read past it is caught by
    // AddressSanitizer.
    std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    std::vector<AddressFlags> out;
    EXPECT_EQ(ParseAddressDump(part.data(), part.size(), out), -1) << cut;
  }
  DumpBuilder error;
  error.Error();
  std::vector<AddressFlags> out;
  // An NLMSG_ERROR message also makes the parse return -1.
  EXPECT_EQ(ParseAddressDump(error.bytes().data(), error.bytes().size(), out), -1);
}

// A hand-made getifaddrs list.
struct FakeIfaddrs {
  std::vector<ifaddrs> entries;
  std::vector<sockaddr_ll> links;
  std::vector<sockaddr_in> inets;
  std::vector<std::string> names;

  FakeIfaddrs() {
    // Entries point into links, inets and names, so these capacities must never be exceeded. A
    // reallocation would move the pointed-to objects, including short strings held inside their
    // objects.
    entries.reserve(16);
    links.reserve(16);
    inets.reserve(32);
    names.reserve(16);
  }
  void Link(const char* name, int index, unsigned flags, unsigned short type, std::uint8_t last) {
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_ifindex = index;
    link.sll_hatype = type;
    link.sll_halen = 6;
    const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, last};
    std::memcpy(link.sll_addr, mac, 6);
    links.push_back(link);
    Add(name, flags, reinterpret_cast<sockaddr*>(&links.back()), nullptr);
  }
  void Inet(const char* name, const char* address, const char* mask) {
    sockaddr_in a{}, m{};
    a.sin_family = m.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    inet_pton(AF_INET, mask, &m.sin_addr);
    inets.push_back(a);
    sockaddr* ap = reinterpret_cast<sockaddr*>(&inets.back());
    inets.push_back(m);
    // Each address entry gets IFF_UP and points at two consecutive sockaddr_in slots.
    Add(name, IFF_UP, ap, reinterpret_cast<sockaddr*>(&inets.back()));
  }
  const ifaddrs* Head() {
    // Chains entries in their current order. Adding entries after this call would leave stale next
    // pointers.
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i].ifa_next = &entries[i + 1];
    return entries.empty() ? nullptr : &entries.front();
  }

 private:
  void Add(const char* name, unsigned flags, sockaddr* address, sockaddr* mask) {
    names.emplace_back(name);
    ifaddrs entry{};
    entry.ifa_name = names.back().data();
    entry.ifa_flags = flags;
    entry.ifa_addr = address;
    entry.ifa_netmask = mask;
    entries.push_back(entry);
  }
};

TEST(HostNetworkSourceTest, AdaptersFromLinksSysfsRoutesAndFlags) {
  FakeIfaddrs list;
  list.Link("wlan0", 4, IFF_BROADCAST, ARPHRD_ETHER, 0x71);  // down
  list.Link("lo", 1, IFF_UP | IFF_LOOPBACK, ARPHRD_LOOPBACK, 0);
  list.Link("veth0", 2, IFF_UP, ARPHRD_ETHER, 0x02);
  list.Link("eth0", 3, IFF_UP, ARPHRD_ETHER, 0x03);
  list.Link("tun0", 5, IFF_UP, ARPHRD_NONE, 0x05);
  list.Inet("eth0", "10.0.0.2", "255.255.255.0");
  list.Inet("eth0:1", "10.0.0.3", "255.255.0.0");
  list.Inet("wlan0", "192.168.1.5", "255.255.255.0");
  list.Inet("veth0", "172.17.0.2", "255.255.0.0");
  list.Inet("ghost", "1.2.3.4", "255.0.0.0");  // no link: ignored

  // Links are sorted by index. Addresses are matched to a link by name up to any ':' alias, so
  // eth0:1's address joins eth0. An address with no matching link is dropped.
  const auto links = LinksFromIfaddrs(list.Head());
  ASSERT_EQ(links.size(), 5u);
  EXPECT_EQ(links[0].name, "lo") << "ordered by index";
  EXPECT_EQ(links[2].name, "eth0");
  EXPECT_EQ(links[2].addresses, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
  // The first address's mask is kept first.
  EXPECT_EQ(links[2].masks.front(), "255.255.255.0");

  testsupport::TempHome home;
  const std::string sys = home.Home() + "net/";
  namespace fs = std::filesystem;
  // The folder layout sets each adapter's type. A device folder marks a physical link, and
  // phy80211 alongside it marks wireless. veth0 and tun0 have neither, so they are virtual.
  for (const char* folder : {"eth0/device", "wlan0/device", "wlan0/phy80211", "veth0", "tun0"})
    fs::create_directories(sys + folder);

  const std::vector<AddressFlags> flags = {
      {3, "10.0.0.2", true}, {3, "10.0.0.3", false},  // eth0: one leased address
      {4, "192.168.1.5", false},                      // wlan0 leased but down
      {2, "172.17.0.2", true},
  };
  // Loopback and the ARPHRD_NONE tun0 are dropped. Physical adapters come first in index order
  // (eth0 3, wlan0 4), then veth0 2.
  const auto adapters = AssembleAdapters(links, sys, {{"eth0", "10.0.0.1"}}, flags);
  ASSERT_EQ(adapters.size(), 3u);
  // Physical adapters first, each group in index order.
  EXPECT_EQ(adapters[0].hardwareAddress.back(), 0x03);
  EXPECT_EQ(adapters[0].type, kAdapterTypeEthernet);
  // eth0 has one non-permanent address, which is enough for DHCP to count as enabled.
  EXPECT_TRUE(adapters[0].dhcpEnabled);
  EXPECT_EQ(adapters[0].gateway, "10.0.0.1");
  EXPECT_EQ(adapters[0].mask, "255.255.255.0");
  EXPECT_EQ(adapters[1].hardwareAddress.back(), 0x71);
  EXPECT_EQ(adapters[1].type, kAdapterTypeWireless);
  EXPECT_FALSE(adapters[1].dhcpEnabled) << "a down interface counts as static";
  EXPECT_EQ(adapters[2].hardwareAddress.back(), 0x02);
  EXPECT_EQ(adapters[2].type, kAdapterTypeEthernet);
  // veth0's only address is permanent, so DHCP is off. There is no gateway because only eth0 is in
  // the map.
  EXPECT_FALSE(adapters[2].dhcpEnabled);
  EXPECT_EQ(adapters[2].gateway, "");
}

TEST(HostNetworkSourceTest, OperationalStateFromSysfs) {
  testsupport::TempHome home;
  HostNetworkPaths paths;
  paths.sysClassNet = home.Home() + "net/";
  namespace fs = std::filesystem;
  fs::create_directories(paths.sysClassNet + "lo");
  fs::create_directories(paths.sysClassNet + "eth0");
  testsupport::WriteFile(paths.sysClassNet + "lo/operstate", "up\n");
  testsupport::WriteFile(paths.sysClassNet + "eth0/operstate", "down\n");
  // Only the lo folder reports up, and loopback is excluded from the check.
  EXPECT_FALSE(HostNetworkSource(paths).AnyInterfaceUp()) << "loopback does not count";
  testsupport::WriteFile(paths.sysClassNet + "eth0/operstate", "up\n");
  EXPECT_TRUE(HostNetworkSource(paths).AnyInterfaceUp());
}

TEST(HostNetworkSourceTest, TheRealSystemAnswers) {
  NetworkParams params;
  EXPECT_TRUE(DefaultNetworkSource().GetNetworkParams(params));
  EXPECT_FALSE(params.hostName.empty());
  std::vector<AdapterInfo> adapters;
  EXPECT_TRUE(DefaultNetworkSource().GetAdapters(adapters));
  // Every adapter the real system reports must carry a 6-byte hardware address.
  for (const AdapterInfo& adapter : adapters) EXPECT_EQ(adapter.hardwareAddress.size(), 6u);
}

}  // namespace
