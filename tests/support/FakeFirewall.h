#pragma once
#include <map>
#include <string>

#include "Tools/FirewallBackend.h"

// A firewall held in memory: on or off, a table of authorised programs, and
// a failure code to return from a chosen call. Counts the programs added.
struct FakeFirewallState {
  struct Entry {
    std::string name;
    bool enabled;
  };
  bool on = false;
  std::map<std::string, Entry> programs;
  int32_t openResult = kFwOk, enabledResult = kFwOk, findResult = kFwOk, addResult = kFwOk;
  int adds = 0;
  int openProfiles = 0;
};

class FakeFirewallBackend final : public FirewallBackend {
 public:
  explicit FakeFirewallBackend(FakeFirewallState& state) : state_(state) {}
  int32_t OpenProfile(std::unique_ptr<FirewallProfile>& profile) override;

 private:
  FakeFirewallState& state_;
};
