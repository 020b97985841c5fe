#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Tools/FirewallBackend.h"

// Makes sure this program may receive connections through the firewall: when
// the firewall of the current profile is on, the program is added to the
// authorised programs unless it is there and enabled already. Created for
// each use; the backend must outlive it. Every call returns 0 on success or
// the first failing call's code.
class CwindowsFirewall {
 public:
  explicit CwindowsFirewall(FirewallBackend& backend) : backend_(backend) {}
  virtual ~CwindowsFirewall() = default;
  CwindowsFirewall(const CwindowsFirewall&) = delete;
  CwindowsFirewall& operator=(const CwindowsFirewall&) = delete;

  // Opens the current profile into `profile` (empty on failure).
  int32_t Initialize(std::unique_ptr<FirewallProfile>& profile);
  // Releases the profile, if any.
  int32_t Cleanup(std::unique_ptr<FirewallProfile>& profile);
  // `on` is true when the profile reports the firewall on; false when it is
  // off or the call fails (the failure is the result).
  int32_t IsOn(FirewallProfile* profile, bool& on);
  // `enabled` is true only when the path is an enabled authorised program.
  // A path that is not listed gives 0 with `enabled` false.
  int32_t IsAppEnabled(FirewallProfile* profile, const std::string& path, bool& enabled);
  // Makes the program an enabled authorised program under `name`. Without a
  // profile, path or name: kFwInvalidArg. Already enabled: 0, nothing changed.
  int32_t AppIsEnabled(FirewallProfile* profile, const std::string& path,
                       const std::string& name);

 private:
  FirewallBackend& backend_;
};

// The whole firewall step: open the profile, and when the firewall is on make
// the program an enabled authorised program. True when the last call made
// returned 0, so a firewall that is off is a success and one that cannot be
// reached is a failure.
bool AuthorizeProgramInFirewall(FirewallBackend& backend, const std::string& path,
                                const std::string& name);
