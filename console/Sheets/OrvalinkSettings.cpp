/*
 * Connects the network-service sheet to the link object and the central station. Each call fetches
 * the current object. When it is missing, getters give defaults (unset identity, empty LinkTime,
 * 0, false) and setters do nothing. Identity moves as a whole OwnAccount in both directions, and
 * the site registration goes through the global RegSite.
 */
#include "console/Sheets/OrvalinkSettings.h"

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/RegSite.h"

namespace {
OrvalinkCS* Link() { return gpOrvalinkCS.Get(); }
CentralStation* Station() { return gpCentralStation.Get(); }
// LinkUp tests only this bit of the station's CS-net IP state and ignores the other bits.
constexpr int kSessionUp = 16;
}  // namespace

bool EngineOrvalinkSettings::HasLink() const { return Link() != nullptr; }

OwnAccount EngineOrvalinkSettings::Identity() const {
  OwnAccount a;
  if (!Link()) return a;
  const ReceiverIdentity id = Link()->Settings().Identity();
  a.city = id.city;
  a.cs = id.csid;
  a.account = id.account;
  a.receiverNumber = id.receiverNumber;
  a.groupNumber = id.groupNumber;
  return a;
}

void EngineOrvalinkSettings::SetIdentity(const OwnAccount& a) {
  OrvalinkCS* link = Link();
  if (!link) return;
  // The five fields are written in this order, one setter each: city, account, CSID, group,
  // receiver number.
  link->Settings().SetPrimaryCity(a.city);
  link->Settings().SetPrimaryAccount(a.account);
  link->Settings().SetPrimaryCSID(a.cs);
  link->Settings().SetGroupNumber(a.groupNumber);
  link->Settings().SetReceiverNumber(a.receiverNumber);
}

// Supervision-open is set through the link object itself, while old-alarm is set on its settings.
// The two setters do not take the same path.
LinkTime EngineOrvalinkSettings::GetSupvOpen() const { return Link() ? Link()->Settings().GetSupvOpen() : LinkTime{}; }
void EngineOrvalinkSettings::SetSupvOpen(const LinkTime& t) { if (Link()) Link()->SetSupvOpen(t); }
LinkTime EngineOrvalinkSettings::GetOldAlarm() const { return Link() ? Link()->Settings().GetOldAlarm() : LinkTime{}; }
void EngineOrvalinkSettings::SetOldAlarm(const LinkTime& t) { if (Link()) Link()->Settings().SetOldAlarm(t); }
// Any non-zero stored registration value counts as registered.
bool EngineOrvalinkSettings::Registered() const { return Link() && Link()->Settings().GetRegistered() != 0; }
bool EngineOrvalinkSettings::LinkUp() const {
  return Station() && (Station()->Session().GetCSNetIPState() & kSessionUp) != 0;
}
int EngineOrvalinkSettings::GetReceiveMode() const { return Station() ? Station()->Settings().GetReceiveMode() : 0; }
void EngineOrvalinkSettings::SetReceiveMode(int mode) { if (Station()) Station()->Settings().SetReceiveMode(mode); }
int EngineOrvalinkSettings::RegSite(const OwnAccount& a) {
  // The operator changes this receiver's account: its site row moves.
  return ::RegSite(a.city, a.cs, a.account, a.receiverNumber, a.groupNumber,
                   SiteAccountChange::kMove);
}
void EngineOrvalinkSettings::SendRegistration() { if (Link()) Link()->SendRegistration(); }
void EngineOrvalinkSettings::SendTestAlarm() { if (Link()) Link()->SendTestAlarm(); }
void EngineOrvalinkSettings::SetPIN(std::uint16_t pin) { if (Link()) Link()->SetPIN(pin); }
