// The station's side of the network-service session: opening, closing,
// keep-alives, acknowledgements, the link state and the session-lost alarm.
#include "CentralStation/Dispatcher/ServiceSession.h"

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CommonOVL/Proxy.h"
#include "foundation/Trace.h"

namespace {

// True only when the link object exists and its settings report a non-zero registration.
bool Registered() {
  const OrvalinkCS* link = gpOrvalinkCS.Get();
  return link != nullptr && link->Settings().GetRegistered() != 0;
}

// Receive mode 0 and any other mode use no session.
bool SessionMode(int receiveMode) { return receiveMode == 1 || receiveMode == 2; }

}  // namespace

ServiceSession::ServiceSession(const ServiceSessionOwner& owner, const CSSessionTiming& timing,
                               const platform::Clock& clock)
    : owner_(owner) {
  // In monitor form the queue is null and no link is built, so every later link call is skipped or
  // returns -1.
  if (owner_.queue == nullptr) return;
  CSSessionHooks hooks;
  // These hooks let the link write the link state, read the queue's send-only mode, and answer its
  // CSID-range question with the VPN setting.
  hooks.setNetIPState = [this](int state) { netIPState_.store(state); };
  hooks.sendOnlyMode = [this] { return owner_.queue->SendOnlyMode(); };
  hooks.csidRanges = [this] { return owner_.settings.GetVPN(); };
  hooks.opened = [this] { owner_.station.Sending().SendDeliveredServiceAcks(); };
  link_ = std::make_unique<CSSessionLink>(std::move(hooks), timing, clock);
}

void ServiceSession::ReopenBlockedLink() {
  int blocked = kNetIPBlocked;
  // Only state 512 changes, and any other state a concurrent writer stored is left as it is.
  netIPState_.compare_exchange_strong(blocked, kNetIPReopen);
}

void ServiceSession::Start() {
  if (link_ == nullptr || !SessionMode(owner_.settings.GetReceiveMode()) || !Registered() ||
      owner_.shutDown.load()) {
    return;
  }
  // The session's thread holds the station: this part, the link and what
  // the hooks reach. It opens the session and answers what is owed on it,
  // so that the dispatcher never waits for the network service.
  link_->Start(owner_.station.shared_from_this());
}

void ServiceSession::Stop() {
  if (link_ != nullptr) link_->Stop();
  // The state becomes 256 even without a link, so the next tick tries the open again.
  netIPState_.store(kNetIPReopen);
}

void ServiceSession::JoinReader() {
  if (link_ != nullptr) link_->JoinReader();
}

int ServiceSession::SendAlarmAck(AlarmRec& rec) {
  return link_ != nullptr && link_->IsOpen() ? link_->SendAlarmAck(rec) : -1;
}

void ServiceSession::SendClose() {
  if (link_ != nullptr) {
    link_->SendClose();
  } else {
    // Without a link this only stores 256, which CloseBlocked then replaces with 512.
    Stop();
  }
}

void ServiceSession::CloseBlocked() {
  SendClose();
  netIPState_.store(kNetIPBlocked);
}

void ServiceSession::ComputeLinkState() {
  const int mode = owner_.settings.GetReceiveMode();
  int state = netIPState_.load();
  // Receive mode 0 takes precedence over readiness, and readiness over the redirector. A state
  // already up is kept even while GetLastGoodIP is 0.
  if (mode == 0) {
    state = kNetIPLinkUp;
  } else if (!owner_.station.CSReady()) {
    state = kNetIPBlocked;
  } else if (GetLastGoodIP() == 0 && state != kNetIPLinkUp) {
    state = kNetIPReopen;
  }
  netIPState_.store(state);
  if (state == kNetIPLinkUp) {
    // A restore is raised only when the countdown had reached 0, meaning the alarm was raised. The
    // countdown then restarts at 34.
    if (sessionCountdown_ == 0 && SessionMode(mode)) owner_.raiseEvent(kEventMasterHostRestore);
    sessionCountdown_ = kSessionLostTicks;
  }
  // lastWakeLinkState_ is updated even when no check-in is sent, so a change seen while
  // unregistered is never reported later.
  if (state != lastWakeLinkState_ && Registered() && GetLastGoodIP() != 0) {
    gpOrvalinkCS->SendCheckin();
  }
  lastWakeLinkState_ = state;
}

void ServiceSession::HandleTick() {
  const bool sessionMode = SessionMode(owner_.settings.GetReceiveMode());
  if (netIPState_.load() == kNetIPLinkUp && sessionMode && link_ != nullptr &&
      link_->SendKeepAlive() <= 0) {
    Stop();
  }
  // Each step re-reads the state, so a stop earlier in this tick (state 256) lets Start run in the
  // same tick.
  if (!Registered() && netIPState_.load() == kNetIPLinkUp) Stop();
  if (netIPState_.load() == kNetIPBlocked && owner_.station.CSReady()) {
    netIPState_.store(kNetIPReopen);
  }
  if (netIPState_.load() == kNetIPReopen) Start();
}

void ServiceSession::CountSessionDown() {
  if (!SessionMode(owner_.settings.GetReceiveMode()) || sessionCountdown_ == 0) return;
  // The alarm is raised on the 34th tick down. The countdown then stays at 0, with no repeated
  // alarm, until ComputeLinkState sees the link up and resets it.
  if (--sessionCountdown_ == 0) owner_.raiseEvent(kEventMasterHostAlarm);
}
