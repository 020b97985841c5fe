#include "Tools/FirewallBackend.h"

namespace {

class OffProfile final : public FirewallProfile {
 public:
  int32_t GetEnabled(bool& enabled) override {
    enabled = false;
    return kFwOk;
  }
  int32_t FindApplication(const std::string&, bool& found, bool& enabled) override {
    found = false;
    enabled = false;
    return kFwOk;
  }
  // With no firewall there is nothing to authorise in; the helper never asks
  // while the profile reports off.
  int32_t AddApplication(const std::string&, const std::string&) override { return kFwFail; }
};

}  // namespace

int32_t NullFirewallBackend::OpenProfile(std::unique_ptr<FirewallProfile>& profile) {
  profile = std::make_unique<OffProfile>();
  return kFwOk;
}

FirewallBackend& ShippedFirewallBackend() {
  static NullFirewallBackend backend;
  return backend;
}
