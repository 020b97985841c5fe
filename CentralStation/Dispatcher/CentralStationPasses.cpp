// The dispatcher's short-lived passes on the tick: supervision and the purge
// of expired session requests, one thread per kind, never two runs of a
// kind at once. Each run holds a share of the station: a pass blocked in a
// database call may be given up by Stop, and then ends on its own later.
// The supervision passes stop going through their rows once the station's
// stop flag is set.
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "foundation/Trace.h"

namespace {

constexpr int kRunGuardTicks = 10;

}  // namespace

void CentralStation::StartPass(int& guard, platform::StoppableThread& thread,
                               CentralStationEvent done, std::function<void()> pass) {
  if (guard > 0) {
    --guard;
    return;
  }
  guard = kRunGuardTicks;
  if (thread.Running() || shutDown_.load()) return;
  thread.Start([self = shared_from_this(), pass = std::move(pass), done](
                   platform::StoppableThread::Control&) {
    pass();
    self->events_[done]->Set();
  });
}

void CentralStation::StartSupervisionPasses() {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  if (pcs == nullptr) return;
  SupervisionSettings settings;
  settings.supervision = pcs->Settings().GetSupervision();
  settings.siteSupervision = pcs->Settings().GetSiteSupervision();
  settings.scope = pcs->Settings().GetSupervisionScope();
  settings.partner = PCSSettings::PartnerSupervisionOn();
  settings.partnerIP = pcs->Settings().GetOtherCSIP();
  const ReceiverIdentity id = settings_.Identity();
  if (settings.siteSupervision) {
    StartPass(siteSupervisionGuard_, siteSupervision_, kSiteSupervisionDoneEvent,
              [this, settings, id] { SiteSupervision(settings, id, stopFlag_); });
  }
  if (settings.supervision) {
    StartPass(subSupervisionGuard_, subSupervision_, kSubSupervisionDoneEvent,
              [this, settings, id] { SubSupervision(settings, id, stopFlag_); });
  }
  if (settings.partner) {
    StartPass(partnerSupervisionGuard_, partnerSupervision_, kPartnerSupervisionDoneEvent,
              [this, settings, id] { PartnerSupervision(settings, id, partnerReceiveState_); });
  }
}

// Started on every qualifying tick unless the previous purge still runs.
void CentralStation::StartPurgeSessionsPass() {
  if (purgeSessions_.Running() || shutDown_.load()) return;
  purgeSessions_.Start([self = shared_from_this()](platform::StoppableThread::Control&) {
    CheckForExpiredSessions();
    self->events_[kPurgeSessionsDoneEvent]->Set();
  });
}

void CentralStation::StopPasses() {
  {
    std::lock_guard lock(siteCheckinLock_);
    if (!siteCheckin_.Stop(timing_.joinLimitMs)) {
      TracePrintf(0, "CenSta: a pass did not end in %d ms", timing_.joinLimitMs);
    }
  }
  for (platform::StoppableThread* pass : {&siteSupervision_, &subSupervision_,
                                          &partnerSupervision_, &purgeSessions_}) {
    if (!pass->Stop(timing_.joinLimitMs)) {
      TracePrintf(0, "CenSta: a pass did not end in %d ms", timing_.joinLimitMs);
    }
  }
}
