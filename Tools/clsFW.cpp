/*
 * Runs the steps that authorise this program through a firewall backend: open a profile, check
 * whether the firewall is on, look the program up, and add it only when it is missing or disabled.
 * Each result code is passed along unchanged, so the first failing backend call decides what
 * AuthorizeProgramInFirewall returns. The caller's unique_ptr owns the profile from Initialize
 * until Cleanup.
 */
#include "Tools/clsFW.h"

int32_t CwindowsFirewall::Initialize(std::unique_ptr<FirewallProfile>& profile) {
  // Any profile left from an earlier call is released before a new one is opened.
  profile.reset();
  const int32_t result = backend_.OpenProfile(profile);
  // On failure, any profile the backend left is dropped. A success that yields no profile becomes
  // kFwFail.
  if (result != kFwOk) profile.reset();
  else if (!profile) return kFwFail;
  return result;
}

int32_t CwindowsFirewall::Cleanup(std::unique_ptr<FirewallProfile>& profile) {
  profile.reset();
  return kFwOk;
}

int32_t CwindowsFirewall::IsOn(FirewallProfile* profile, bool& on) {
  // The output is cleared first, so a failed call reads as off.
  on = false;
  if (profile == nullptr) return kFwInvalidArg;
  bool enabled = false;
  const int32_t result = profile->GetEnabled(enabled);
  if (result == kFwOk) on = enabled;
  return result;
}

int32_t CwindowsFirewall::IsAppEnabled(FirewallProfile* profile, const std::string& path,
                                       bool& enabled) {
  enabled = false;
  if (profile == nullptr || path.empty()) return kFwInvalidArg;
  bool found = false;
  bool listedEnabled = false;
  const int32_t result = profile->FindApplication(path, found, listedEnabled);
  // A listed but disabled entry gives false, so AppIsEnabled adds it again and replaces the entry.
  if (result == kFwOk) enabled = found && listedEnabled;
  return result;
}

int32_t CwindowsFirewall::AppIsEnabled(FirewallProfile* profile, const std::string& path,
                                       const std::string& name) {
  if (profile == nullptr || path.empty() || name.empty()) return kFwInvalidArg;
  bool enabled = false;
  const int32_t result = IsAppEnabled(profile, path, enabled);
  // A failure or an already enabled program returns here without changing anything.
  if (result != kFwOk || enabled) return result;
  return profile->AddApplication(path, name);
}

bool AuthorizeProgramInFirewall(FirewallBackend& backend, const std::string& path,
                                const std::string& name) {
  auto firewall = std::make_unique<CwindowsFirewall>(backend);
  std::unique_ptr<FirewallProfile> profile;
  int32_t result = firewall->Initialize(profile);
  if (result == kFwOk) {
    bool on = false;
    result = firewall->IsOn(profile.get(), on);
    // A firewall that is off skips AppIsEnabled, and the result stays 0.
    if (result == kFwOk && on) result = firewall->AppIsEnabled(profile.get(), path, name);
  }
  // Cleanup runs on every path, whether the steps succeeded or not.
  firewall->Cleanup(profile);
  return result == kFwOk;
}
