#pragma once
#include <cstdint>
#include <memory>
#include <string>

// The firewall as the firewall helper sees it: a current profile that is on
// or off and holds a list of authorised programs. Every call returns a result
// code: 0 for success, a negative (HRESULT-style) code for failure.

constexpr int32_t kFwOk = 0;
constexpr int32_t kFwInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kFwOutOfMemory = static_cast<int32_t>(0x8007000Eu);
constexpr int32_t kFwFail = static_cast<int32_t>(0x80004005u);

// The firewall's current profile, handed out by FirewallBackend::OpenProfile
// and released by destroying it.
class FirewallProfile {
 public:
  virtual ~FirewallProfile() = default;
  // Sets `enabled` to whether the firewall of this profile is on.
  virtual int32_t GetEnabled(bool& enabled) = 0;
  // Looks the program path up among the authorised programs: `found` tells
  // whether it is listed, `enabled` whether that entry is enabled. A path that
  // is not listed is no error.
  virtual int32_t FindApplication(const std::string& path, bool& found, bool& enabled) = 0;
  // Adds the program as an enabled authorised program under `name`; an entry
  // of the same path is replaced.
  virtual int32_t AddApplication(const std::string& path, const std::string& name) = 0;
};

// The firewall manager. The backend must outlive the profiles it opens.
class FirewallBackend {
 public:
  virtual ~FirewallBackend() = default;
  // Opens the current profile into `profile`; on failure `profile` is empty
  // and the result is the failure code.
  virtual int32_t OpenProfile(std::unique_ptr<FirewallProfile>& profile) = 0;
};

// The backend the program ships with: no firewall manager runs on the target,
// so the current profile always reports the firewall off and is never changed.
class NullFirewallBackend final : public FirewallBackend {
 public:
  int32_t OpenProfile(std::unique_ptr<FirewallProfile>& profile) override;
};

// The process-wide shipped backend; lives for the whole process.
FirewallBackend& ShippedFirewallBackend();
