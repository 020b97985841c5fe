#pragma once
#include <string>
#include <vector>

#include "foundation/HexText.h"
#include "foundation/NetworkSource.h"

namespace enginetest {

// A PC whose adapters carry the given MACs (12 hex digits each), all
// Ethernet with one address, in that order (so the first is the chosen
// adapter), each using DHCP when `dhcp` is set.
class FakeAdapters final : public NetworkSource {
 public:
  explicit FakeAdapters(const std::vector<std::string>& macs, bool dhcp = false) {
    for (const std::string& mac : macs) {
      AdapterInfo adapter;
      adapter.hardwareAddress.resize(6);
      HexTextToBytes(mac, adapter.hardwareAddress.data(), 6);
      adapter.type = kAdapterTypeEthernet;
      adapter.dhcpEnabled = dhcp;
      adapter.addresses = {"192.0.2.20"};
      adapters_.push_back(adapter);
    }
  }
  bool GetNetworkParams(NetworkParams& params) override {
    params.hostName = "receiver-host";
    return true;
  }
  bool GetAdapters(std::vector<AdapterInfo>& adapters) override {
    adapters = adapters_;
    return true;
  }
  bool AnyInterfaceUp() override { return true; }

 private:
  std::vector<AdapterInfo> adapters_;
};

}  // namespace enginetest
