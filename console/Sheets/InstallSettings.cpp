/*
 * Lets the install sheet read and write engine settings through two engine objects: the PCS
 * protocol singleton and the central station global. Each call fetches the object again and checks
 * it before use. When an object is absent, getters return fixed fallbacks and setters do nothing.
 */
#include "console/Sheets/InstallSettings.h"

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "foundation/Network.h"

namespace {
// Looked up at every call and never cached, so an instance created or removed after the sheet
// opens is still seen.
PCSProtocol* Pcs() { return PCSProtocol::Instance(); }
CentralStation* Station() { return gpCentralStation.Get(); }
}  // namespace

bool EngineInstallSettings::HasPCSProtocol() const { return Pcs() != nullptr; }
bool EngineInstallSettings::SharedCipher() const { return Pcs() && Pcs()->Settings().GetSharedCipher(); }
// Without the protocol object this role reads as 1, while the other station's role reads as 0.
int EngineInstallSettings::GetThisRole() const { return Pcs() ? Pcs()->Settings().GetThisRole() : 1; }
bool EngineInstallSettings::GetSupervision() const { return Pcs() && Pcs()->Settings().GetSupervision(); }
int EngineInstallSettings::GetOtherCSRole() const { return Pcs() ? Pcs()->Settings().GetOtherCSRole() : 0; }
std::string EngineInstallSettings::GetOtherCSIP() const { return Pcs() ? Pcs()->Settings().GetOtherCSIP() : ""; }
void EngineInstallSettings::SetSupervision(bool on) { if (Pcs()) Pcs()->Settings().SetSupervision(on); }
void EngineInstallSettings::SetThisRole(int role) { if (Pcs()) Pcs()->Settings().SetThisRole(role); }
void EngineInstallSettings::SetOtherRole(int role) { if (Pcs()) Pcs()->Settings().SetOtherRole(role); }
void EngineInstallSettings::SetOtherIP(const std::string& ip) { if (Pcs()) Pcs()->Settings().SetOtherIP(ip.c_str()); }
bool EngineInstallSettings::HasCentralStation() const { return Station() != nullptr; }
// Reads as 0 and ignores writes when there is no central station.
int EngineInstallSettings::GetHistorySave() const { return Station() ? Station()->Settings().GetHistorySave() : 0; }
void EngineInstallSettings::SetHistorySave(int option) { if (Station()) Station()->Settings().SetHistorySave(option); }
// Reads the network global the same way; it is empty when there is no network object.
std::string EngineInstallSettings::IPAddressList() const {
  Network* network = gpNetwork.Get();
  return network ? network->GetIPAddressList() : "";
}
