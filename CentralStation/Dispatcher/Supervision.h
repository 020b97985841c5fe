#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "CentralStation/Receiver/ReceiverIdentity.h"

// The communicator protocol's supervision settings, copied when a pass
// starts.
struct SupervisionSettings {
  bool supervision = false;      // supervision support
  bool siteSupervision = false;  // sites (supervisor build)
  int scope = 0;                 // 1 every communicator, 2 this central station's
  bool partner = false;          // partner supervision applies
  std::string partnerIP;
};

// The supervision passes: the database says who is overdue (and, for sites
// and the partner, who is back), each answer becomes an event alarm in the
// queue. Each pass runs on its own short-lived thread started by the
// dispatcher's tick, and stops going through rows once `stop` is set.
// Events carry the row's account, city, CSID and MAC and the receiver's
// receiver and group numbers.

// Communicators overdue: every one (scope 1) or this central station's
// (scope 2); only with supervision support on. Holds the CommFailList lock.
void SubSupervision(const SupervisionSettings& settings, const ReceiverIdentity& id,
                    const std::atomic<bool>& stop);
// Sites overdue and restored; with supervision support or site supervision
// on. Holds the CommFailList lock.
void SiteSupervision(const SupervisionSettings& settings, const ReceiverIdentity& id,
                     const std::atomic<bool>& stop);
// The partner receiver overdue, restored, and its receive state: a change
// of state (kept in `lastReceiveState`, 1 after engine start) to 0 raises
// "not receiving", to anything else "receiving again". Only where partner
// supervision applies.
void PartnerSupervision(const SupervisionSettings& settings, const ReceiverIdentity& id,
                        std::atomic<std::int32_t>& lastReceiveState);

// The rows one supervision query returns at most.
inline constexpr std::size_t kSupervisionRowCap = 10000;
