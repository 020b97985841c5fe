/*
 * Forwards the network sheet's reads and writes to the engine's network helper, PCS listener,
 * control server and central station. Each method looks its object up again on every call, and
 * when that object is missing it returns "", 0 or false, or does nothing. Two free helpers hold
 * the sheet's logic: the read-only firewall check and the check of a typed private-server address.
 */
#include "console/Sheets/NetworkSettings.h"

#include <QCoreApplication>
#include <arpa/inet.h>

#include <cctype>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/PcsControlServer.h"
#include "Tools/FirewallBackend.h"
#include "foundation/Network.h"

namespace {
// These accessors are evaluated per call and never cached, so an object created or destroyed later
// is seen by the next call.
Network* Net() { return gpNetwork.Get(); }
PCSProtocol* Pcs() { return PCSProtocol::Instance(); }
PcsControlServer* Control() { return PcsControlServer::Instance(); }
}  // namespace

// Any query that fails counts as "may block" (true), so the sheet warns rather than stays silent.
// A disabled profile gives false. Otherwise the result is true unless the program is both listed
// and enabled: found but disabled still gives true.
bool FirewallMayBlock(FirewallBackend& backend, const std::string& path) {
  std::unique_ptr<FirewallProfile> profile;
  if (backend.OpenProfile(profile) != kFwOk || !profile) return true;
  bool enabled = false;
  if (profile->GetEnabled(enabled) != kFwOk) return true;
  if (!enabled) return false;
  bool found = false, entryEnabled = false;
  if (profile->FindApplication(path, found, entryEnabled) != kFwOk) return true;
  return !(found && entryEnabled);
}

bool IsPrivateServerAddress(const std::string& text) {
  if (text.empty()) return true;
  if (text.size() > 253) return false;
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) == 1) return true;
  if (text.front() == '.' || text.front() == '-' || text.back() == '.') return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return text.find("..") == std::string::npos;
}

bool EngineNetworkSettings::HasNetwork() const { return Net() != nullptr; }
bool EngineNetworkSettings::HasPCSProtocol() const { return Pcs() != nullptr; }
bool EngineNetworkSettings::HasControlServer() const { return Control() != nullptr; }
std::string EngineNetworkSettings::GetODPrivateURL() const { return Net() ? Net()->GetODPrivateURL() : ""; }
void EngineNetworkSettings::SetODPrivateURL(const std::string& url) { if (Net()) Net()->SetODPrivateURL(url); }
std::string EngineNetworkSettings::GetHostName() const { return Net() ? Net()->GetHostName() : ""; }
int EngineNetworkSettings::GetWebPort() const { return Net() ? Net()->GetWebPort() : 0; }
// Ports outside 1..65535 are dropped before the cast, so the uint16_t never wraps. For example, 0
// or 70000 leaves the stored port unchanged.
void EngineNetworkSettings::SetWebPort(int port) {
  if (Net() && port > 0 && port <= 65535) Net()->SetWebPort(static_cast<std::uint16_t>(port));
}
std::string EngineNetworkSettings::GetPCMAC() const { return Net() ? Net()->GetPCMAC() : ""; }
std::string EngineNetworkSettings::GetAdapterMAC() const { return Net() ? Net()->GetAdapterMAC() : ""; }
std::string EngineNetworkSettings::GetIPAddressList() const { return Net() ? Net()->GetIPAddressList() : ""; }
int EngineNetworkSettings::GetListenPort() const { return Pcs() ? Pcs()->Settings().GetListenPort() : 0; }
void EngineNetworkSettings::SetListeningPort(int port) { if (Pcs()) Pcs()->SetListeningPort(port); }
std::string EngineNetworkSettings::GetListeningIP() const { return Pcs() ? Pcs()->Settings().GetListeningIP() : ""; }
void EngineNetworkSettings::SetListeningIP(const std::string& ip) { if (Pcs()) Pcs()->SetListeningIP(ip.c_str()); }
int EngineNetworkSettings::GetControlPort() const { return Control() ? Control()->GetPort() : 0; }
void EngineNetworkSettings::SetControlServerPort(int port) { if (Control()) Control()->SetControlServerPort(port); }
std::string EngineNetworkSettings::GetControlIP() const { return Control() ? Control()->GetIP() : ""; }
void EngineNetworkSettings::SetControlServerIP(const std::string& ip) {
  if (Control()) Control()->SetControlServerIP(ip.c_str());
}
int EngineNetworkSettings::GetReceiveMode() const {
  CentralStation* station = gpCentralStation.Get();
  return station ? station->Settings().GetReceiveMode() : 0;
}
// Checks the running executable's own path, so the answer is about this console binary.
bool EngineNetworkSettings::FirewallBlocking() const {
  return FirewallMayBlock(ShippedFirewallBackend(), QCoreApplication::applicationFilePath().toStdString());
}
