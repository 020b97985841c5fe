/*
 * Turns the database's overdue and restored answers into event alarms in the queue. The
 * communicator and site passes read rows into the shared CommFailList under its lock and raise one
 * event per row. The partner pass reads single rows into a local record instead. Each event
 * carries the row's identifiers and this receiver's receiver and group numbers.
 */
#include "CentralStation/Dispatcher/Supervision.h"

#include <mutex>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "data/PData.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"

namespace {

void RaiseRowEvent(const EventCode& event, const CommFailRec& row, const ReceiverIdentity& id) {
  // The 0xFFFF default stands whenever HexTextToWord does not write account; its result is not
  // checked, so a row with unreadable account text still raises an event.
  std::int32_t account = 0xFFFF;
  HexTextToWord(row.account, account);
  GenEventAlarm(event, static_cast<std::uint16_t>(account), row.city, row.csid, row.mac,
                kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
}

// One event per row of CommFailList; the caller holds its lock.
void RaiseListEvents(const EventCode& event, const char* query, const ReceiverIdentity& id,
                     const std::atomic<bool>& stop) {
  // Reaching the cap is only traced; every row returned is still walked.
  if (PData::CommFailList.size() >= kSupervisionRowCap) {
    TracePrintf(0, "CenSta: %s returned %zu rows, the most one pass takes", query,
                PData::CommFailList.size());
  }
  for (const CommFailRec& row : PData::CommFailList) {
    // Checked before each row, so once the flag is set no further row raises an event.
    if (stop.load()) return;
    RaiseRowEvent(event, row, id);
  }
}

}  // namespace

void SubSupervision(const SupervisionSettings& settings, const ReceiverIdentity& id,
                    const std::atomic<bool>& stop) {
  if (!settings.supervision) return;
  std::lock_guard lock(PData::CommFailListLock);
  bool read = false;
  switch (settings.scope) {
    case 1: read = PData::GetCommFails(0, 0); break;
    case 2: read = PData::GetCommFails(id.city, id.csid); break;
    // Any other scope reads nothing, but the list is still freed below.
    default: break;
  }
  if (read) RaiseListEvents(kEventCommFail, "GetCommFails", id, stop);
  PData::FreeCommFailList();
}

void SiteSupervision(const SupervisionSettings& settings, const ReceiverIdentity& id,
                     const std::atomic<bool>& stop) {
  if (!settings.supervision && !settings.siteSupervision) return;
  std::lock_guard lock(PData::CommFailListLock);
  if (PData::GetAllSiteCommFails()) {
    RaiseListEvents(kEventCommFail, "GetAllSiteCommFails", id, stop);
  }
  if (!stop.load() && PData::GetAllSiteRestorals()) {
    RaiseListEvents(kEventCommFailRestore, "GetAllSiteRestorals", id, stop);
  }
  PData::FreeCommFailList();
}

void PartnerSupervision(const SupervisionSettings& settings, const ReceiverIdentity& id,
                        std::atomic<std::int32_t>& lastReceiveState) {
  if (!settings.partner) return;
  const std::string& partner = settings.partnerIP;
  CommFailRec rec{};
  if (PData::CheckForPartnerCommFails(partner.c_str(), rec)) {
    RaiseRowEvent(kEventCommFail, rec, id);
  }
  // Cleared before each query so a field the next answer leaves unset does not carry over from the
  // previous one.
  rec = CommFailRec{};
  if (PData::CheckForPartnerRestorals(partner.c_str(), rec)) {
    RaiseRowEvent(kEventCommFailRestore, rec, id);
  }
  rec = CommFailRec{};
  if (PData::CheckForPartnerRecvFails(partner.c_str(), rec)) {
    // Only a change raises an event: with the state at 1, a row of 0 raises the master host alarm
    // and stores 0; a second 0 then raises nothing.
    if (rec.receiveStatus != lastReceiveState.load()) {
      RaiseRowEvent(rec.receiveStatus == 0 ? kEventMasterHostAlarm : kEventMasterHostRestore, rec,
                    id);
    }
    lastReceiveState.store(rec.receiveStatus);
  }
}
