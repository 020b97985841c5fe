/*
 * Implements the accounts sheet's two ports. PDataAccounts forwards each call to PData's static
 * functions. EngineAccounts reads the PCSProtocol instance, the OrvalinkCS object and the
 * enterprise-mode global anew on each call. When an engine object is absent, its queries give
 * false or 0 and SetRecoveryMode does nothing, so the sheet works before or without those objects.
 */
#include "console/Sheets/AccountsPorts.h"

#include <mutex>

#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineSettings.h"

// Each read forwards its arguments unchanged. The rows it builds are picked up afterwards through
// DisplayRows.
bool PDataAccounts::RefreshSubscriberPage(std::int16_t listKind, std::int16_t sortOrder,
                                          std::int16_t pageSize, std::int16_t page,
                                          std::uint16_t city, std::uint16_t cs,
                                          int enterpriseMode) {
  return PData::RefreshSubscriberPage(listKind, sortOrder, pageSize, page, city, cs,
                                      enterpriseMode);
}

bool PDataAccounts::FindSubscriberPageByMAC(const char* macText, std::int16_t sortOrder,
                                            std::int16_t pageSize, std::int16_t& page,
                                            std::uint16_t city, std::uint16_t cs,
                                            std::int16_t listKind) {
  return PData::FindSubscriberPageByMAC(macText, sortOrder, pageSize, page, city, cs, listKind);
}

bool PDataAccounts::FindSubscriberPageByAccount(std::uint16_t searchCity, std::uint16_t searchCs,
                                                const char* account, std::int16_t sortOrder,
                                                std::int16_t pageSize, std::int16_t& page,
                                                std::int16_t listKind) {
  return PData::FindSubscriberPageByAccount(searchCity, searchCs, account, sortOrder, pageSize,
                                            page, listKind);
}

std::vector<Subscriber> PDataAccounts::DisplayRows() {
  // The rows are copied while PData::SubscriberDisplayLock is held, and the caller gets its own
  // vector, which a later read cannot change.
  std::lock_guard<std::mutex> lock(PData::SubscriberDisplayLock);
  return PData::SubscriberDisplayList;
}

bool PDataAccounts::GetSubscriberSummary(std::uint32_t& active, std::uint32_t& commFail,
                                         std::uint32_t& substitutable, std::uint16_t city,
                                         std::uint16_t cs, int kind) {
  return PData::GetSubscriberSummary(active, commFail, substitutable, city, cs, kind);
}

bool PDataAccounts::DeleteAllSubscribers() { return PData::DeleteAllSubscribers(); }

bool PDataAccounts::ExportSubscribers(std::uint16_t city, std::uint16_t cs) {
  return PData::ExportSubscribers(city, cs, 0, city, cs);
}

// Checks for an existing instance; the remaining PCSProtocol queries here also fall back on a
// missing one.
bool EngineAccounts::HasPCSProtocol() const { return PCSProtocol::Instance() != nullptr; }

bool EngineAccounts::IsPrimary() const {
  // Role 1 is the primary role. With no instance the result is false.
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs && pcs->Settings().GetThisRole() == 1;
}

bool EngineAccounts::SupervisionOn() const {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs && (pcs->Settings().GetSupervision() || pcs->Settings().GetSiteSupervision());
}

bool EngineAccounts::GetRecoveryMode() const {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs && pcs->Settings().GetRecoveryMode();
}

void EngineAccounts::SetRecoveryMode(bool on) {
  if (PCSProtocol* pcs = PCSProtocol::Instance()) pcs->Settings().SetRecoveryMode(on);
}

// PrimaryCity and PrimaryCS below give 0 when this object is missing.
bool EngineAccounts::HasOrvalinkCS() const { return gpOrvalinkCS.Get() != nullptr; }

std::uint16_t EngineAccounts::PrimaryCity() const {
  auto cs = gpOrvalinkCS.Get();
  return cs ? cs->Settings().Identity().city : 0;
}

std::uint16_t EngineAccounts::PrimaryCS() const {
  auto cs = gpOrvalinkCS.Get();
  return cs ? cs->Settings().Identity().csid : 0;
}

// Returns the engine's global value as it currently stands.
int EngineAccounts::EnterpriseMode() const { return ::EnterpriseMode; }
