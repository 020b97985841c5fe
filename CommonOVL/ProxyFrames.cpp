/*
 * Builds and checks the 14-byte proxy frame header, and decides for each port whether its
 * connection goes through a redirector and whether its connect record is enciphered. A fixed port
 * table answers first, and two port ranges answer for any port the table does not list.
 */
#include "CommonOVL/ProxyFrames.h"

#include <cctype>

namespace {

struct PortEntry {
  int port;  // -1: a free entry
  bool proxied;
  bool enciphered;
};

// The built-in port table: 12 ports and 8 free entries.
constexpr PortEntry kPortTable[20] = {
    {20, false, false},   {21, false, false},    {23, false, false},   {68, false, false},
    {80, true, true},     {6001, true, true},    {kProxySessionPort, true, true},
    {40568, true, true},  {1, true, true},       {44768, true, true},  {7776, false, false},
    {7780, false, false}, {-1, false, false},    {-1, false, false},   {-1, false, false},
    {-1, false, false},   {-1, false, false},    {-1, false, false},   {-1, false, false},
    {-1, false, false},
};

// Linear scan in table order; the first match wins.
const PortEntry* FindPort(std::uint16_t port) {
  for (const PortEntry& entry : kPortTable) {
    // The port >= 0 test skips free entries before the value is narrowed to 16 bits.
    if (entry.port >= 0 && static_cast<std::uint16_t>(entry.port) == port) return &entry;
  }
  return nullptr;
}

bool InProxiedRange(std::uint16_t port) {
  return (port >= 6001 && port <= 6256) || (port >= kProxyLinkPortFirst && port <= kProxyLinkPortLast);
}

}  // namespace

void PutProxyHeader(std::uint8_t* out, std::uint16_t kind, std::uint16_t pad,
                    std::uint16_t length, std::uint16_t port) {
  // Copies only the six letters into bytes 0..5, not the terminating NUL.
  for (std::size_t i = 0; i < kProxyMagicSize; ++i) out[i] = static_cast<std::uint8_t>(kProxyMagic[i]);
  PutLE16(out + 6, kind);
  PutLE16(out + 8, pad);
  PutLE16(out + 10, length);
  PutLE16(out + 12, port);
}

bool HasProxyMagic(const std::uint8_t* p) {
  for (std::size_t i = 0; i < kProxyMagicSize; ++i) {
    // Each received byte is upper-cased before the compare, so "cbkppr" or "CbKpPr" both match the
    // upper-case magic.
    if (std::toupper(p[i]) != kProxyMagic[i]) return false;
  }
  return true;
}

bool IsProxiedPort(std::uint16_t port) {
  const PortEntry* entry = FindPort(port);
  // A table entry overrides the ranges. For example, 7776 is listed as not proxied and gives
  // false, while 6100 is not listed but lies in 6001..6256 and gives true.
  return entry != nullptr ? entry->proxied : InProxiedRange(port);
}

bool IsEncipheredPort(std::uint16_t port) {
  const PortEntry* entry = FindPort(port);
  return entry != nullptr ? entry->enciphered : InProxiedRange(port);
}
