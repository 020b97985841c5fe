/*
 * Routes the subscriber command ports to the database calls. Status changes go to the service as
 * status-link text in monitor mode, and to the central station otherwise.
 */
#include "console/Sheets/CommandPorts.h"

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "data/PData.h"

DbResult<DbId> EngineCommandPorts::AddSessionRequest(DbId subscriberId,
                                                     const std::uint8_t mac[6], int type,
                                                     std::uint8_t value, const char* text) {
  // The global qualifier reaches the free function rather than this member; its fifth argument is
  // always passed as nullptr.
  return ::AddSessionRequest(subscriberId, mac, type, value, nullptr, text);
}

bool EngineCommandPorts::UpdateSubscriberByMAC(const char* macText) {
  return PData::UpdateSubscriberByMAC(macText);
}

bool EngineCommandPorts::UpdateSubscriberStatusByMAC(const char* macText, std::uint32_t status) {
  return PData::UpdateSubscriberStatusByMAC(macText, status);
}

std::string StatusChangeCommand(const SubscriberStatusChangeRec& rec) {
  return "CMD=SUBSCRIBERSTATUSCHANGE(" + StatusChangeHex(rec) + ");";
}

bool EngineCommandPorts::SubscriberStatusChange(const SubscriberStatusChangeRec& rec) {
  if (host_.MonitorMode()) {
    const std::string text = StatusChangeCommand(rec);
    // The length is text.size(), so the terminating zero is not sent, unlike the sizeof-based
    // status commands.
    return host_.SendStatusCommand(text.c_str(), static_cast<int>(text.size()));
  }
  CentralStation* station = gpCentralStation.Get();
  // False when there is no central station or its event alarm fails.
  return station && station->GenSubscriberEventAlarm(rec);
}
