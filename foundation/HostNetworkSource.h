#pragma once
#include <map>
#include <string>
#include <vector>

#include "foundation/NetworkSource.h"

// The PC's own network identity, read from the kernel: interfaces and MACs
// from getifaddrs, adapter kinds and link state from /sys/class/net, address
// flags from rtnetlink, gateways from /proc/net/route, the DNS server from
// resolv.conf. The file locations are settable so tests can point them at a
// prepared tree.

struct HostNetworkPaths {
  std::string sysClassNet = "/sys/class/net/";
  std::string procNetRoute = "/proc/net/route";
  std::string resolvConf = "/etc/resolv.conf";
  // Used when resolvConf names only the local resolver stub.
  std::string upstreamResolvConf = "/run/systemd/resolve/resolv.conf";
};

class HostNetworkSource final : public NetworkSource {
 public:
  explicit HostNetworkSource(HostNetworkPaths paths = {}) : paths_(std::move(paths)) {}
  bool GetNetworkParams(NetworkParams& params) override;
  bool GetAdapters(std::vector<AdapterInfo>& adapters) override;
  bool AnyInterfaceUp() override;

 private:
  const HostNetworkPaths paths_;
};

// The pieces the host source is built from, each testable on its own input.

// One network interface from getifaddrs.
struct LinkInfo {
  std::string name;
  int index = 0;
  unsigned flags = 0;              // IFF_* flags
  unsigned short hardwareType = 0;  // ARPHRD_*
  std::vector<std::uint8_t> hardwareAddress;
  std::vector<std::string> addresses, masks;  // IPv4, in the order reported
};

// The interfaces of a getifaddrs list (AF_PACKET entries give name, index,
// flags and hardware address; AF_INET entries add addresses), ordered by
// interface index. Entries without an address are skipped.
struct ifaddrs;
std::vector<LinkInfo> LinksFromIfaddrs(const ifaddrs* list);

// One IPv4 address of an rtnetlink address dump.
struct AddressFlags {
  int index = 0;  // interface index
  std::string address;
  bool permanent = false;  // IFA_F_PERMANENT: configured, not leased
};

// Parses one received rtnetlink buffer of an RTM_GETADDR dump, appending its
// IPv4 addresses. Returns 1 when the dump is complete (NLMSG_DONE), 0 when
// more buffers follow, -1 on an error message or a malformed buffer.
int ParseAddressDump(const void* data, std::size_t length, std::vector<AddressFlags>& out);

// The IPv4 addresses of every interface with their flags, by rtnetlink.
// False when the kernel cannot be asked or answers with an error.
bool ReadAddressFlags(std::vector<AddressFlags>& out);

// The first default gateway of each interface in /proc/net/route text.
std::map<std::string, std::string> ParseRouteGateways(const std::string& text);

// The first "nameserver" of resolv.conf text, "" when none.
std::string FirstNameserver(const std::string& text);

// The adapters among `links`: Ethernet-type interfaces other than loopback,
// those with a device (physical) ahead of bridges and virtual ones, each in
// index order. An interface with a "wireless" or "phy80211" entry under
// sysClassNet is wireless, any other Ethernet. An adapter uses DHCP when it is
// up and one of its addresses in `flags` is not permanent.
std::vector<AdapterInfo> AssembleAdapters(const std::vector<LinkInfo>& links,
                                          const std::string& sysClassNet,
                                          const std::map<std::string, std::string>& gateways,
                                          const std::vector<AddressFlags>& flags);
