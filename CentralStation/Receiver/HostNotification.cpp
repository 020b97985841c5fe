#include "CentralStation/Receiver/HostNotification.h"

#include <mutex>
#include <utility>

namespace {

// Guards gHost; held across each call so that removing the receiver waits
// for a call in progress. The receiver's calls do not wait, so this lock
// is held only briefly.
std::mutex gHostLock;
HostNotification* gHost = nullptr;

template <class Call>
void WithHost(Call&& call) {
  std::lock_guard<std::mutex> lock(gHostLock);
  if (gHost != nullptr) call(*gHost);
}

}  // namespace

void SetHostNotification(HostNotification* host) {
  std::lock_guard<std::mutex> lock(gHostLock);
  gHost = host;
}

void NotifyHostNewAlarm() {
  WithHost([](HostNotification& host) { host.OnNewAlarm(); });
}

void NotifyHostRegisterResult(int result) {
  WithHost([result](HostNotification& host) { host.OnRegisterResult(result); });
}

void NotifyHostMasText(std::string text) {
  WithHost([&text](HostNotification& host) { host.OnMasText(std::move(text)); });
}

void NotifyHostConfigRefresh(int kind) {
  WithHost([kind](HostNotification& host) { host.OnConfigRefresh(kind); });
}

void NotifyHostDataReady(int kind) {
  WithHost([kind](HostNotification& host) { host.OnDataReady(kind); });
}

void NotifyHostRestartFailed(int code) {
  WithHost([code](HostNotification& host) { host.OnRestartFailed(code); });
}
