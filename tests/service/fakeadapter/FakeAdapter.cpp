// Loaded with LD_PRELOAD into a receiver that a test runs: while
// ZARNPC_TEST_ADAPTER is set ("<12 hex digits MAC>,<IPv4 address>"),
// getifaddrs reports what a host with one adapter and two virtual links
// reports: "zt0" with that MAC and address, then "zt1" and "zt2" (the MAC
// with first byte 0b and 0c, which no test's row has) without an address. Two receivers on one machine
// are so two sites of their own. Without the variable the system's list is
// reported.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr int kLinks = 3;
constexpr int kFirstIndex = 9990;
constexpr unsigned kFlags = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

// One allocation holds the whole list, so freeifaddrs knows it by address.
struct FakeList {
  ifaddrs entries[kLinks + 1]{};  // the links, then zt0's address
  sockaddr_ll links[kLinks]{};
  sockaddr_in address{};
  sockaddr_in mask{};
  char names[kLinks][IFNAMSIZ]{};
};

bool ParseAdapter(const char* text, FakeList& list) {
  const std::string spec = text;
  if (spec.size() < 13 || spec[12] != ',') return false;
  unsigned char mac[6];
  for (int i = 0; i < 6; ++i) {
    unsigned byte = 0;
    if (std::sscanf(spec.c_str() + 2 * i, "%2x", &byte) != 1) return false;
    mac[i] = static_cast<unsigned char>(byte);
  }
  if (inet_pton(AF_INET, spec.c_str() + 13, &list.address.sin_addr) != 1) return false;
  list.address.sin_family = AF_INET;
  list.mask.sin_family = AF_INET;
  list.mask.sin_addr.s_addr = htonl(0xFFFFFF00u);
  for (int i = 0; i < kLinks; ++i) {
    sockaddr_ll& link = list.links[i];
    link.sll_family = AF_PACKET;
    link.sll_ifindex = kFirstIndex + i;
    link.sll_hatype = ARPHRD_ETHER;
    link.sll_halen = 6;
    std::memcpy(link.sll_addr, mac, 6);
    if (i > 0) link.sll_addr[0] = static_cast<unsigned char>(0x0A + i);
    std::snprintf(list.names[i], IFNAMSIZ, "zt%d", i);
    list.entries[i] = {&list.entries[i + 1], list.names[i], kFlags,
                       reinterpret_cast<sockaddr*>(&link), nullptr, {nullptr}, nullptr};
  }
  list.entries[kLinks] = {nullptr, list.names[0], kFlags,
                          reinterpret_cast<sockaddr*>(&list.address),
                          reinterpret_cast<sockaddr*>(&list.mask), {nullptr}, nullptr};
  return true;
}

}  // namespace

extern "C" int getifaddrs(ifaddrs** out) {
  if (const char* spec = std::getenv("ZARNPC_TEST_ADAPTER")) {
    auto* list = new (std::nothrow) FakeList;
    if (list == nullptr || !ParseAdapter(spec, *list)) {
      delete list;
      return -1;
    }
    *out = &list->entries[0];
    return 0;
  }
  using Real = int (*)(ifaddrs**);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getifaddrs"));
  return real(out);
}

extern "C" void freeifaddrs(ifaddrs* list) {
  if (list != nullptr && std::getenv("ZARNPC_TEST_ADAPTER") != nullptr) {
    delete reinterpret_cast<FakeList*>(list);  // the entries open FakeList
    return;
  }
  using Real = void (*)(ifaddrs*);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "freeifaddrs"));
  real(list);
}
