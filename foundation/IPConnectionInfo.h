#pragma once
#include <cstdint>

// The peer and local address of one communicator connection or datagram,
// filled by GetIPConnectionInfo (TCP) or FillPeerAddress (UDP). Packed: the
// listeners copy it as it stands.
#pragma pack(push, 1)
struct IPConnectionInfo {
  char peerIP[16];          // dotted peer address, always terminated
  std::uint16_t peerPort;   // host order
  char localIP[16];         // local address of the connection, or the UDP listening address
  std::int32_t connectionKind;  // kConnectionTcp or kConnectionUdp, set by the listener
  std::int32_t socket;      // the TCP socket; -1 for UDP
};
#pragma pack(pop)
static_assert(sizeof(IPConnectionInfo) == 42);

constexpr std::int32_t kConnectionTcp = 1;
constexpr std::int32_t kConnectionUdp = 2;
