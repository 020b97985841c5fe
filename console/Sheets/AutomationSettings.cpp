/*
 * Connects the abstract automation settings to the engine objects held by the process. The central
 * station and the MAS protocol object are looked up again on every call. Getters give false, 0 or
 * "" when their object is absent, and most setters then do nothing. The automation mode goes
 * straight to the engine's setter. DhcpEnabled asks the network helper. ListeningAddress checks
 * and normalises a typed listening address before it is stored.
 */
#include "console/Sheets/AutomationSettings.h"

#include <arpa/inet.h>

#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Engine/Engine.h"
#include "foundation/Network.h"

namespace {
CentralStation* Station() { return gpCentralStation.Get(); }
MASProtocol* Mas() { return gpMASProtocol.Get(); }
}  // namespace

bool ListeningAddress(const std::string& text, std::string& out) {
  std::string t = text;
  // Strips leading spaces and tabs. On an all-blank text, find_first_not_of gives npos and the
  // whole string is erased. The next line then computes npos + 1 = 0 and leaves it empty, so blank
  // input reaches inet_pton as "" and is refused.
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  if (t == "localhost" || t == "loopback") {
    out = "127.0.0.1";
    return true;
  }
  in_addr addr{};
  if (inet_pton(AF_INET, t.c_str(), &addr) != 1) return false;
  // `out` gets the trimmed text as typed, not a form rebuilt from `addr`.
  out = t;
  return true;
}

bool EngineAutomationSettings::HasCentralStation() const { return Station() != nullptr; }
bool EngineAutomationSettings::HasMASProtocol() const { return Mas() != nullptr; }
bool EngineAutomationSettings::GetAutomationOn() const { return Station() && Station()->Settings().GetAutomationOn(); }
int EngineAutomationSettings::GetAutomationMode() const { return Station() ? Station()->Settings().GetAutomationMode() : 0; }
// This setter has no station check here; it calls SetEngineAutomationMode whatever the station
// lookup gives.
void EngineAutomationSettings::SetAutomationMode(int mode) { SetEngineAutomationMode(mode); }
int EngineAutomationSettings::GetBaudRate() const { return Station() ? Station()->Settings().GetBaudRate() : 0; }
void EngineAutomationSettings::SetBaudRate(int baud) { if (Station()) Station()->SetBaudRate(baud); }
bool EngineAutomationSettings::GetFailToManual() const { return Station() && Station()->Settings().GetFailToManual(); }
void EngineAutomationSettings::SetFailToManual(bool on) { if (Station()) Station()->Settings().SetFailToManual(on); }
bool EngineAutomationSettings::GetVPN() const { return Station() && Station()->Settings().GetVPN(); }
void EngineAutomationSettings::SetVPN(bool on) { if (Station()) Station()->Settings().SetVPN(on); }
int EngineAutomationSettings::GetRxLine() const { return Station() ? Station()->Settings().GetRxLine() : 0; }
void EngineAutomationSettings::SetRxLine(int line) { if (Station()) Station()->Settings().SetRxLine(line); }
int EngineAutomationSettings::GetReportFormat() const { return Station() ? Station()->Settings().GetReportFormat() : 0; }
void EngineAutomationSettings::SetReportFormat(int format) { if (Station()) Station()->Settings().SetReportFormat(format); }
int EngineAutomationSettings::GetListeningPort() const { return Mas() ? Mas()->GetListeningPort() : 0; }
void EngineAutomationSettings::SetListeningPort(int port) { if (Mas()) Mas()->SetListeningPort(port); }
// An absent MAS protocol object gives "", the same as an empty stored address.
std::string EngineAutomationSettings::GetListeningIP() const { return Mas() ? Mas()->GetListeningIP() : ""; }
void EngineAutomationSettings::SetListeningIP(const std::string& ip) { if (Mas()) Mas()->SetListeningIP(ip.c_str()); }
std::string EngineAutomationSettings::GetClientIP() const { return Mas() ? Mas()->GetMASConnectionIP() : ""; }
bool EngineAutomationSettings::DhcpEnabled() const {
  Network* network = gpNetwork.Get();
  return network && network->IsDHCPEnabled();
}
