/*
 * Answers firewall calls from a shared FakeFirewallState that the test sets up and inspects. The
 * backend hands out profiles that read and change that state. Each call first returns its injected
 * failure code, if one is set, before touching the output values.
 */
#include "tests/support/FakeFirewall.h"

namespace {

class FakeProfile final : public FirewallProfile {
 public:
  // openProfiles counts live profiles, so a test can check that every opened profile was
  // destroyed.
  explicit FakeProfile(FakeFirewallState& state) : state_(state) { ++state_.openProfiles; }
  ~FakeProfile() override { --state_.openProfiles; }
  int32_t GetEnabled(bool& enabled) override {
    // On an injected failure, enabled is left as the caller passed it.
    if (state_.enabledResult != kFwOk) return state_.enabledResult;
    enabled = state_.on;
    return kFwOk;
  }
  int32_t FindApplication(const std::string& path, bool& found, bool& enabled) override {
    if (state_.findResult != kFwOk) return state_.findResult;
    const auto it = state_.programs.find(path);
    found = it != state_.programs.end();
    // A program not in the table reports both found and enabled as false.
    enabled = found && it->second.enabled;
    return kFwOk;
  }
  int32_t AddApplication(const std::string& path, const std::string& name) override {
    if (state_.addResult != kFwOk) return state_.addResult;
    // Adding a path already present overwrites its entry with the new name, enabled, and still
    // counts as an add.
    state_.programs[path] = {name, true};
    ++state_.adds;
    return kFwOk;
  }

 private:
  FakeFirewallState& state_;
};

}  // namespace

int32_t FakeFirewallBackend::OpenProfile(std::unique_ptr<FirewallProfile>& profile) {
  // On failure the caller's profile pointer is left untouched.
  if (state_.openResult != kFwOk) return state_.openResult;
  profile = std::make_unique<FakeProfile>(state_);
  return kFwOk;
}
