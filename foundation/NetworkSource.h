#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where the network helper learns the PC's network identity. The system's
// own source reads the kernel (HostNetworkSource.h); tests give a fake.

// The PC's network parameters.
struct NetworkParams {
  std::string hostName;
  std::string dnsServer;  // first DNS server, "" when none
};

// One network adapter as the system reports it.
struct AdapterInfo {
  std::vector<std::uint8_t> hardwareAddress;
  std::uint32_t type = 0;  // kAdapterTypeEthernet, kAdapterTypeWireless
  bool dhcpEnabled = false;
  std::vector<std::string> addresses;  // IPv4 address texts, first is primary
  std::string mask;                    // mask of the first address, "" when none
  std::string gateway;                 // first gateway, "" when none
};

inline constexpr std::uint32_t kAdapterTypeEthernet = 6;
inline constexpr std::uint32_t kAdapterTypeWireless = 71;

class NetworkSource {
 public:
  virtual ~NetworkSource() = default;
  // Fills `params`; false when the system cannot be asked.
  virtual bool GetNetworkParams(NetworkParams& params) = 0;
  // Fills `adapters` in the order adapters are to be considered; false when
  // the system cannot be asked.
  virtual bool GetAdapters(std::vector<AdapterInfo>& adapters) = 0;
  // True when at least one interface other than loopback is operational.
  virtual bool AnyInterfaceUp() = 0;
};

// The PC's own source (HostNetworkSource); lives for the whole process.
NetworkSource& DefaultNetworkSource();
