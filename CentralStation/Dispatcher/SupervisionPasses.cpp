// The station's short-lived passes on the tick: supervision and the purge
// of expired session requests, one thread per kind, never two runs of a
// kind at once. Each run holds a share of the station: a pass blocked in a
// database call may be given up by Stop, and then ends on its own later.
// The supervision passes stop going through their rows once the station's
// stop flag is set.
#include "CentralStation/Dispatcher/SupervisionPasses.h"

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "foundation/Trace.h"

SupervisionPasses::SupervisionPasses(const PassesOwner& owner) : owner_(owner) {}

void SupervisionPasses::StartPass(const char* name, int& guard, platform::StoppableThread& thread,
                                  CentralStationEvent done, std::function<void()> pass) {
  if (guard > 0) {
    --guard;
    return;
  }
  guard = kRunGuardTicks;
  if (thread.Running() || owner_.shutDown.load()) return;
  thread.Start(name, [share = owner_.station.shared_from_this(), this, pass = std::move(pass),
                      done](platform::StoppableThread::Control&) {
    pass();
    owner_.events[done]->Set();
  });
}

void SupervisionPasses::StartSupervisionPasses() {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  if (pcs == nullptr) return;
  SupervisionSettings settings;
  settings.supervision = pcs->Settings().GetSupervision();
  settings.siteSupervision = pcs->Settings().GetSiteSupervision();
  settings.scope = pcs->Settings().GetSupervisionScope();
  settings.partner = PCSSettings::PartnerSupervisionOn();
  settings.partnerIP = pcs->Settings().GetOtherCSIP();
  const ReceiverIdentity id = owner_.station.Settings().Identity();
  if (settings.siteSupervision) {
    StartPass("CS SiteSupv", siteSupervisionGuard_, siteSupervision_, kSiteSupervisionDoneEvent,
              [this, settings, id] { SiteSupervision(settings, id, owner_.stopping); });
  }
  if (settings.supervision) {
    StartPass("CS SubSupv", subSupervisionGuard_, subSupervision_, kSubSupervisionDoneEvent,
              [this, settings, id] { SubSupervision(settings, id, owner_.stopping); });
  }
  if (settings.partner) {
    StartPass("CS PartnerSupv", partnerSupervisionGuard_, partnerSupervision_,
              kPartnerSupervisionDoneEvent,
              [this, settings, id] { PartnerSupervision(settings, id, partnerReceiveState_); });
  }
}

// Started on every qualifying tick unless the previous purge still runs.
void SupervisionPasses::StartPurgeSessionsPass() {
  if (purgeSessions_.Running() || owner_.shutDown.load()) return;
  purgeSessions_.Start("CS PurgeSession", [share = owner_.station.shared_from_this(),
                                           this](platform::StoppableThread::Control&) {
    CheckForExpiredSessions();
    owner_.events[kPurgeSessionsDoneEvent]->Set();
  });
}

void SupervisionPasses::PassEnded(CentralStationEvent done) {
  switch (done) {
    case kSubSupervisionDoneEvent: subSupervisionGuard_ = 0; break;
    case kPartnerSupervisionDoneEvent: partnerSupervisionGuard_ = 0; break;
    case kSiteSupervisionDoneEvent: siteSupervisionGuard_ = 0; break;
    default: break;
  }
}

void SupervisionPasses::Stop() {
  {
    std::lock_guard lock(siteCheckinLock_);
    if (!siteCheckin_.Stop(owner_.joinLimitMs)) {
      TracePrintf(0, "CenSta: a pass did not end in %d ms", owner_.joinLimitMs);
    }
  }
  for (platform::StoppableThread* pass : {&siteSupervision_, &subSupervision_,
                                          &partnerSupervision_, &purgeSessions_}) {
    if (!pass->Stop(owner_.joinLimitMs)) {
      TracePrintf(0, "CenSta: a pass did not end in %d ms", owner_.joinLimitMs);
    }
  }
}
