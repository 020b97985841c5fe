#pragma once
#include <cstdint>
#include <string_view>

// `text` without leading and trailing blanks, tabs, CRs and LFs.
std::string_view TrimBlanksAndLineEnds(std::string_view text);

// True when the IPv4 address `peer` (network order) is one of the
// ';'-separated dotted addresses of `list` (each entry trimmed; an entry
// that is no address matches nothing, so an empty list admits no one).
bool AddressInList(std::uint32_t peer, std::string_view list);

// True when the IPv4 address `address` (network order) is this machine's
// own: a loopback address (127.0.0.0/8) or one an interface of this machine
// carries now (getifaddrs). A peer of such an address runs on this machine.
// Without the interface list only loopback addresses are.
bool IsOwnHostAddress(std::uint32_t address);
