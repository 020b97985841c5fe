#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "data/DbId.h"
#include "platform/InstanceSlot.h"
#include "tests/support/ProcessRoleGuard.h"

namespace testsupport {

// Saves every engine-wide setting of CentralStation/Receiver/EngineSettings.h
// and the process role when made, and puts them back when it ends; each
// singleton a test claims through it is released then, and its slot goes
// back to the object it held before. A fixture declares it after the
// objects it claims (they must outlive their claims) and before the objects
// that run engine threads (those must end before the settings change back).
class EngineGlobalsGuard {
 public:
  EngineGlobalsGuard();
  // Releases the claims, newest first, then restores the settings and the
  // role.
  ~EngineGlobalsGuard();
  EngineGlobalsGuard(const EngineGlobalsGuard&) = delete;
  EngineGlobalsGuard& operator=(const EngineGlobalsGuard&) = delete;

  // Makes `object` the instance of `slot` until the guard ends; the object
  // that held the slot, if any, is released now and claimed back then. A
  // test may release and claim `object` itself in between.
  template <class T>
  void Claim(platform::InstanceSlot<T>& slot, T* object) {
    T* const before = slot.Get();
    if (before != nullptr) slot.Release(before);
    slot.Claim(object);
    releases_.push_back([&slot, object, before] {
      slot.Release(object);
      if (before != nullptr) slot.Claim(before);
    });
  }

 private:
  // EngineSettings.h as the guard found it.
  struct Settings {
    bool monitorMode, secureKeyMode, logDatabaseErrors, macLogging, hiddenOverride, logPcsTrace,
        showMetric, saveMetric, logAlarms, installerKeySecured, engineStarted;
    int enterpriseMode, macLogMode, directMode;
    DbId siteId;
    std::int64_t engineStartTime;
  };
  static Settings Current();

  ProcessRoleGuard role_;
  const Settings saved_;
  std::vector<std::function<void()>> releases_;  // in the order claimed
};

}  // namespace testsupport
