#pragma once
#include <atomic>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "platform/Event.h"

namespace enginetest {

// A host whose new-alarm notification holds the dispatcher until released:
// a call no wake-up reaches, as a database call that hangs would be.
// `held` is set once the dispatcher is held; `restartFailed` keeps the code
// of the last failed restart told.
class HoldingHost final : public HostNotification {
 public:
  void OnNewAlarm() override {
    held.Set();
    release.Wait(platform::kInfinite);
  }
  void OnRegisterResult(int) override {}
  void OnMasText(std::string) override {}
  void OnConfigRefresh(int) override {}
  void OnDataReady(int) override {}
  void OnRestartFailed(int code) override { restartFailed.store(code); }

  // Becomes the host and holds `station`'s dispatcher in its notification
  // of the automation test alarm. Returns whether it is held in 10 s.
  bool HoldDispatcherOf(CentralStation& station) {
    SetHostNotification(this);
    station.SendAutomationTestAlarm();
    return held.Wait(10000);
  }

  std::atomic<int> restartFailed{0};
  platform::Event held{true, false};
  platform::Event release{true, false};
};

}  // namespace enginetest
