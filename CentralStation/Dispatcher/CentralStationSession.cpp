// The dispatcher's side of the network-service session: opening, closing,
// keep-alives, acknowledgements and the session-lost alarm.
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CommonOVL/Proxy.h"
#include "foundation/Trace.h"

namespace {

bool Registered() {
  const OrvalinkCS* link = gpOrvalinkCS.Get();
  return link != nullptr && link->Settings().GetRegistered() != 0;
}

bool SessionMode(int receiveMode) { return receiveMode == 1 || receiveMode == 2; }

}  // namespace

CSSessionHooks CentralStation::MakeSessionHooks() {
  CSSessionHooks hooks;
  hooks.setNetIPState = [this](int state) { netIPState_.store(state); };
  hooks.sendOnlyMode = [this] { return queue_ != nullptr && queue_->SendOnlyMode(); };
  hooks.csidRanges = [this] { return settings_.GetVPN(); };
  return hooks;
}

void CentralStation::StartCSSession() {
  if (session_ == nullptr || !SessionMode(settings_.GetReceiveMode()) || !Registered() ||
      shutDown_.load()) {
    return;
  }
  // The reader holds the station: the session and the hooks it calls.
  if (session_->Start(shared_from_this())) sending_->SendDeliveredServiceAcks();
}

void CentralStation::StopCSSession() {
  if (session_ != nullptr) session_->Stop();
  netIPState_.store(kNetIPReopen);
}

void CentralStation::JoinSessionReader() {
  if (session_ != nullptr) session_->JoinReader();
}

int CentralStation::SendCSAlarmAck(AlarmRec& rec) {
  return session_ != nullptr && session_->IsOpen() ? session_->SendAlarmAck(rec) : -1;
}

void CentralStation::SendCSSessionClose() {
  if (session_ != nullptr) {
    session_->SendClose();
  } else {
    StopCSSession();
  }
}

// The link state of one wake: receive mode 0 needs no session; a receiver
// that is not ready blocks it; without a redirector that answered it is to
// be opened. A session that is up restores the Master/Host alarm it raised
// and restarts the countdown; a change of state while registered is
// reported to the service by a check-in.
void CentralStation::ComputeLinkState() {
  const int mode = settings_.GetReceiveMode();
  int state = netIPState_.load();
  if (mode == 0) {
    state = kNetIPLinkUp;
  } else if (!CSReady()) {
    state = kNetIPBlocked;
  } else if (GetLastGoodIP() == 0 && state != kNetIPLinkUp) {
    state = kNetIPReopen;
  }
  netIPState_.store(state);
  if (state == kNetIPLinkUp) {
    if (sessionCountdown_ == 0 && SessionMode(mode)) {
      RaiseOwnEvent(kEventMasterHostRestore, true);
    }
    sessionCountdown_ = kSessionLostTicks;
  }
  if (state != lastWakeLinkState_ && Registered() && GetLastGoodIP() != 0) {
    gpOrvalinkCS->SendCheckin();
  }
  lastWakeLinkState_ = state;
}

void CentralStation::HandleSessionTick() {
  const bool sessionMode = SessionMode(settings_.GetReceiveMode());
  if (netIPState_.load() == kNetIPLinkUp && sessionMode && session_ != nullptr &&
      session_->SendKeepAlive() <= 0) {
    StopCSSession();
  }
  if (!Registered() && netIPState_.load() == kNetIPLinkUp) StopCSSession();
  if (netIPState_.load() == kNetIPBlocked && CSReady()) netIPState_.store(kNetIPReopen);
  if (netIPState_.load() == kNetIPReopen) StartCSSession();
}

void CentralStation::CountSessionDown() {
  if (!SessionMode(settings_.GetReceiveMode()) || sessionCountdown_ == 0) return;
  if (--sessionCountdown_ == 0) RaiseOwnEvent(kEventMasterHostAlarm, true);
}
