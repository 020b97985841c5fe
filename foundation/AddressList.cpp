/*
 * Matches IPv4 peers, given in network byte order, against a ';'-separated allow list or against
 * this host's own interface addresses. The trimmer serves the list parser.
 */
#include "foundation/AddressList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>

std::string_view TrimBlanksAndLineEnds(std::string_view text) {
  constexpr std::string_view kTrimmed = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

bool AddressInList(std::uint32_t peer, std::string_view list) {
  while (!list.empty()) {
    const std::size_t end = list.find(';');
    const std::string entry(TrimBlanksAndLineEnds(list.substr(0, end)));
    // The last entry has no ';', so the list empties and the loop ends. "a;;b" yields an empty
    // entry that inet_pton rejects.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    in_addr addr{};
    if (::inet_pton(AF_INET, entry.c_str(), &addr) == 1 && addr.s_addr == peer) return true;
  }
  return false;
}

bool IsOwnHostAddress(std::uint32_t address) {
  // After ntohl the top byte is the first dotted octet, so any 127.x.y.z counts without asking for
  // the interface list.
  if ((ntohl(address) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool own = false;
  for (const ifaddrs* entry = list; entry != nullptr && !own; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    // Both sides are in network order, so they compare directly.
    own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address;
  }
  ::freeifaddrs(list);
  return own;
}
