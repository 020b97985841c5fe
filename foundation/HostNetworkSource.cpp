/*
 * Reads the host name, the DNS server and the Ethernet-type adapters from kernel files, getifaddrs
 * and rtnetlink. GetAdapters builds links from getifaddrs, reads address flags over netlink and
 * default gateways from the route table, then lets AssembleAdapters join them and classify each
 * adapter through sysfs entries. The parsers work on text or buffers that are passed in, so they
 * can run on prepared input. A netlink failure only leaves DHCP unset; only a getifaddrs failure
 * fails the whole call.
 */
#include "foundation/HostNetworkSource.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/route.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/UniqueFd.h"

namespace {

constexpr std::size_t kMaxHostName = 128;
// When resolv.conf names this local stub, the upstream file is asked for the real server.
constexpr const char* kResolverStub = "127.0.0.53";
constexpr int kNetlinkTimeoutSeconds = 2;
// The size of one recv; a dump may arrive over several buffers.
constexpr int kNetlinkBufferSize = 16384;

// A missing or unreadable file gives "", which callers treat as no entries.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// symlink_status counts a symlink as present even when its target is missing; any error counts as
// absent.
bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !error;
}

std::string Ipv4Text(const void* address) {
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, address, text, sizeof text) == nullptr) return "";
  return text;
}

// The interface part of an address label such as "eth0:1".
std::string BaseName(const char* name) {
  // "eth0:1" gives "eth0"; a name without a colon is returned as it is.
  std::string base = name;
  const auto colon = base.find(':');
  if (colon != std::string::npos) base.resize(colon);
  return base;
}

// Owns the getifaddrs list; get() is null when getifaddrs failed.
class IfaddrsList {
 public:
  IfaddrsList() {
    if (getifaddrs(&list_) != 0) list_ = nullptr;
  }
  ~IfaddrsList() {
    if (list_ != nullptr) freeifaddrs(list_);
  }
  IfaddrsList(const IfaddrsList&) = delete;
  IfaddrsList& operator=(const IfaddrsList&) = delete;
  const ifaddrs* get() const { return list_; }

 private:
  ifaddrs* list_ = nullptr;
};

}  // namespace

// Two passes: the first makes one LinkInfo per AF_PACKET entry, the second attaches each IPv4
// address to the link whose name matches the label's base name, dropping addresses of labels that
// have no packet entry.
std::vector<LinkInfo> LinksFromIfaddrs(const ifaddrs* list) {
  std::vector<LinkInfo> links;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr ||
        entry->ifa_addr->sa_family != AF_PACKET)
      continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    LinkInfo info;
    info.name = entry->ifa_name;
    info.index = link->sll_ifindex;
    info.flags = entry->ifa_flags;
    info.hardwareType = link->sll_hatype;
    // Clamped so that a reported length larger than the array never reads past it.
    const std::size_t length = std::min<std::size_t>(link->sll_halen, sizeof link->sll_addr);
    info.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
    links.push_back(std::move(info));
  }
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr ||
        entry->ifa_addr->sa_family != AF_INET)
      continue;
    const std::string base = BaseName(entry->ifa_name);
    const auto link = std::find_if(links.begin(), links.end(),
                                   [&](const LinkInfo& l) { return l.name == base; });
    if (link == links.end()) continue;
    link->addresses.push_back(
        Ipv4Text(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr));
    // A mask is pushed for every address, "" when missing, so masks[i] always belongs to
    // addresses[i].
    link->masks.push_back(
        entry->ifa_netmask != nullptr && entry->ifa_netmask->sa_family == AF_INET
            ? Ipv4Text(&reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr)
            : "");
  }
  // Stable, so links sharing an index keep their getifaddrs order.
  std::stable_sort(links.begin(), links.end(),
                   [](const LinkInfo& a, const LinkInfo& b) { return a.index < b.index; });
  return links;
}

int ParseAddressDump(const void* data, std::size_t length, std::vector<AddressFlags>& out) {
  // NLMSG_OK and RTA_OK check every header's length against what is left, so
  // a short or lying message ends the walk instead of reading past the buffer.
  if (length > static_cast<std::size_t>(INT32_MAX)) return -1;
  int remaining = static_cast<int>(length);
  for (auto* header = static_cast<const nlmsghdr*>(data); NLMSG_OK(header, remaining);
       header = NLMSG_NEXT(header, remaining)) {
    // NLMSG_DONE ends the dump even partway through a buffer; anything after it is ignored.
    if (header->nlmsg_type == NLMSG_DONE) return 1;
    if (header->nlmsg_type == NLMSG_ERROR) return -1;
    if (header->nlmsg_type != RTM_NEWADDR) continue;
    // A message too short for its ifaddrmsg fails the whole buffer, not just that entry.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return -1;
    const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (message->ifa_family != AF_INET) continue;
    AddressFlags address;
    address.index = static_cast<int>(message->ifa_index);
    // Starts from the 8-bit header flags; an IFA_FLAGS attribute of 4 bytes replaces them with the
    // full 32-bit value.
    std::uint32_t flags = message->ifa_flags;
    std::string local, peer;
    int attributesLength = static_cast<int>(IFA_PAYLOAD(header));
    for (auto* attribute = IFA_RTA(message); RTA_OK(attribute, attributesLength);
         attribute = RTA_NEXT(attribute, attributesLength)) {
      const std::size_t size = RTA_PAYLOAD(attribute);
      if ((attribute->rta_type == IFA_LOCAL || attribute->rta_type == IFA_ADDRESS) && size == 4) {
        (attribute->rta_type == IFA_LOCAL ? local : peer) = Ipv4Text(RTA_DATA(attribute));
      } else if (attribute->rta_type == IFA_FLAGS && size == 4) {
        std::memcpy(&flags, RTA_DATA(attribute), 4);
      }
    }
    // IFA_LOCAL is preferred; IFA_ADDRESS is used only when no local address came.
    address.address = local.empty() ? peer : local;
    address.permanent = (flags & IFA_F_PERMANENT) != 0;
    if (!address.address.empty()) out.push_back(std::move(address));
  }
  // remaining reaches 0 only when the buffer held whole messages; trailing bytes too short for a
  // header give -1.
  return remaining <= 0 ? 0 : -1;
}

bool ReadAddressFlags(std::vector<AddressFlags>& out) {
  platform::UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (fd.Get() < 0) return false;
  const timeval timeout{kNetlinkTimeoutSeconds, 0};
  // The receive timeout makes recv fail instead of blocking when the kernel does not answer.
  setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    ifaddrmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  // A dump request limited to IPv4; the zeroed sockaddr_nl below, with port id 0, addresses the
  // kernel.
  request.message.ifa_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd.Get(), &request, request.header.nlmsg_len, 0,
             reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;

  std::vector<std::uint8_t> buffer(kNetlinkBufferSize);
  for (;;) {
    const ssize_t received = recv(fd.Get(), buffer.data(), buffer.size(), 0);
    if (received <= 0) return false;
    const int state = ParseAddressDump(buffer.data(), static_cast<std::size_t>(received), out);
    // Loops until a buffer holds NLMSG_DONE or an error; on false, out may hold the entries parsed
    // so far.
    if (state != 0) return state == 1;
  }
}

std::map<std::string, std::string> ParseRouteGateways(const std::string& text) {
  std::map<std::string, std::string> gateways;
  std::istringstream lines(text);
  std::string line;
  // The first line of /proc/net/route names the columns and is skipped.
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway, flagsText;
    if (!(fields >> name >> destination >> gateway >> flagsText)) continue;
    try {
      // A field that is not hex throws from stoul, and the catch below drops just that row.
      const unsigned long flags = std::stoul(flagsText, nullptr, 16);
      if ((flags & RTF_UP) == 0 || (flags & RTF_GATEWAY) == 0) continue;
      // Only the default route (destination 0) of an interface counts.
      if (std::stoul(destination, nullptr, 16) != 0) continue;
      // The kernel prints the address as the hexadecimal value of the
      // network-order word in host memory.
      const in_addr address{static_cast<in_addr_t>(std::stoul(gateway, nullptr, 16))};
      gateways.emplace(name, Ipv4Text(&address));
    } catch (const std::exception&) {
      continue;
    }
  }
  return gateways;
}

std::string FirstNameserver(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string keyword, address;
    // Comment lines and a bare "nameserver" without an address never match.
    if (fields >> keyword >> address && keyword == "nameserver") return address;
  }
  return "";
}

std::vector<AdapterInfo> AssembleAdapters(const std::vector<LinkInfo>& links,
                                          const std::string& sysClassNet,
                                          const std::map<std::string, std::string>& gateways,
                                          const std::vector<AddressFlags>& flags) {
  std::vector<AdapterInfo> physical, virtualAdapters;
  for (const LinkInfo& link : links) {
    if (link.hardwareType != ARPHRD_ETHER || (link.flags & IFF_LOOPBACK) != 0) continue;
    // sysClassNet must end with "/" because names are appended directly, as the default does.
    const std::string folder = sysClassNet + link.name + "/";
    AdapterInfo adapter;
    adapter.hardwareAddress = link.hardwareAddress;
    adapter.type = Exists(folder + "wireless") || Exists(folder + "phy80211")
                       ? kAdapterTypeWireless
                       : kAdapterTypeEthernet;
    adapter.addresses = link.addresses;
    // The first mask, the one paired with the first address.
    if (!link.masks.empty()) adapter.mask = link.masks.front();
    if (const auto gateway = gateways.find(link.name); gateway != gateways.end())
      adapter.gateway = gateway->second;
    // A down adapter never counts as DHCP; with empty flags no adapter does.
    if ((link.flags & IFF_UP) != 0) {
      adapter.dhcpEnabled = std::any_of(flags.begin(), flags.end(), [&](const AddressFlags& a) {
        return a.index == link.index && !a.permanent;
      });
    }
    (Exists(folder + "device") ? physical : virtualAdapters).push_back(std::move(adapter));
  }
  physical.insert(physical.end(), std::make_move_iterator(virtualAdapters.begin()),
                  std::make_move_iterator(virtualAdapters.end()));
  return physical;
}

bool HostNetworkSource::GetNetworkParams(NetworkParams& params) {
  // One byte larger and zeroed, so the name stays terminated even if gethostname truncates it.
  char name[kMaxHostName + 1] = {};
  if (gethostname(name, kMaxHostName) != 0) return false;
  params.hostName = name;
  params.dnsServer = FirstNameserver(ReadText(paths_.resolvConf));
  // The stub is kept when the upstream file names no server.
  if (params.dnsServer == kResolverStub) {
    const std::string upstream = FirstNameserver(ReadText(paths_.upstreamResolvConf));
    if (!upstream.empty()) params.dnsServer = upstream;
  }
  return true;
}

bool HostNetworkSource::GetAdapters(std::vector<AdapterInfo>& adapters) {
  IfaddrsList list;
  if (list.get() == nullptr) return false;
  std::vector<AddressFlags> flags;
  // Partial netlink results are dropped, so every adapter then reports no DHCP.
  if (!ReadAddressFlags(flags)) flags.clear();
  adapters = AssembleAdapters(LinksFromIfaddrs(list.get()), paths_.sysClassNet,
                              ParseRouteGateways(ReadText(paths_.procNetRoute)), flags);
  return true;
}

bool HostNetworkSource::AnyInterfaceUp() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(paths_.sysClassNet, error)) {
    const std::string name = entry.path().filename().string();
    if (name == "lo") continue;
    std::string state = ReadText(entry.path().string() + "/operstate");
    // Strips the trailing newline; an unreadable file gives "", and erase(0) keeps it empty.
    state.erase(state.find_last_not_of(" \r\n") + 1);
    if (state == "up") return true;
  }
  return false;
}

NetworkSource& DefaultNetworkSource() {
  // Built once on first use with the default paths.
  static HostNetworkSource source;
  return source;
}
