#include "CentralStation/Listeners/PCSProtocol.h"

#include <cstring>

#include "CentralStation/Alarms/AlarmDisplay.h"
#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/ReceiverIdentity.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/PData.h"
#include "foundation/Checks.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/InstanceSlot.h"

namespace {

constexpr int kSuperRateLow = 200;
constexpr int kSuperRateHigh = 21600;
constexpr std::size_t kAddressChars = 15;
constexpr char kNoPartner[] = "255.255.255.255";

// The recorded instance; written only by the constructor and destructor.
platform::InstanceSlot<PCSProtocol> gInstance;

// The installer-changed event E628: outside monitor mode, when the network
// helper and the dispatcher's queue exist, with this receiver's identity
// from the ini file and its own MAC.
void RaiseInstallerChanged() {
  if (gMonitorMode || gpNetwork == nullptr || gpAlarmQueue == nullptr) return;
  const ReceiverIdentity id = ReadReceiverIdentity(ConfigFile());
  const MACBytes mac = gpNetwork->GetAdapterMACBytes();
  GenEventAlarm(kEventInstallerChanged, id.account, id.city, id.csid, mac.data(),
                kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
}

// The role the display line shows: the recorded instance's, else primary.
int InstanceRole() {
  const PCSProtocol* protocol = gInstance.Get();
  return protocol == nullptr ? 1 : protocol->GetThisRole();
}

std::string TrimRight(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

std::string ReadText(const char* key, const char* def, std::size_t size) {
  char buffer[64] = {};
  ConfigFile().ReadString(key, buffer, size < sizeof buffer ? size : sizeof buffer, def, nullptr);
  return TrimRight(buffer);
}

int SupervisionScopeFor(bool on) {
  if (!on) return 0;
  return EnterpriseMode == 1 ? 2 : 1;
}

}  // namespace

PCSProtocol::PCSProtocol() : clock_(platform::SystemClock()) { Construct(false); }

PCSProtocol::PCSProtocol(PCSDispatcherHooks hooks)
    : clock_(platform::SystemClock()), hooks_(std::move(hooks)) {
  Construct(false);
}

PCSProtocol::PCSProtocol(int passive, const platform::Clock& clock) : clock_(clock) {
  Construct(passive != 0);
}

void PCSProtocol::Construct(bool passive) {
  if (!gInstance.Claim(this)) return;
  owner_ = true;
  SetDisplayRoleSource(&InstanceRole);
  passive_ = passive;
  listeners_.stop.store(true);
  if (passive_) {
    LoadConfig();
  } else {
    Start();
  }
}

PCSProtocol::~PCSProtocol() {
  if (!owner_) return;
  if (!passive_) Stop();
  ResetSharedCrypt();
  gInstance.Release(this);
}

PCSProtocol* PCSProtocol::Instance() { return gInstance.Get(); }

int PCSProtocol::Start() {
  TracePrintf(0, "PCS: Application Startup.");
  LoadConfig();
  std::string ip;
  int port = 0;
  {
    std::lock_guard lock(settingsLock_);
    ip = listenIP_;
    port = listenPort_;
  }
  const int result = StartListenService(*this, ip, port);
  startResult_.store(result);
  return result;
}

void PCSProtocol::Stop() {
  TracePrintf(0, "PCS: Application Stop.");
  StopListening(*this);
}

void PCSProtocol::LoadConfig() {
  {
    std::lock_guard lock(settingsLock_);
    recoveryMode_ = false;
    listenerOptions_ = DirectMode == 1 ? 3 : 1;
    sharedCipher_ = DirectMode != 0;
    qosEnabled_ = DirectMode != 0;
    ReadRolesLocked();
  }
  ReadListenPort();
  std::string ip = ReadText(kKeyPcsListenIp, kDefaultPcsListenIp, kSizePcsListenIp);
  ReadSuperRate();
  const int historySave = ConfigFile().ReadInteger(kKeyAlarmHistorySave, kDefaultAlarmHistorySave);
  {
    std::lock_guard lock(settingsLock_);
    alarmHistorySave_ = historySave;
    listenIP_ = ip.empty() ? kDefaultPcsListenIp : ip;
  }
  if (GetSharedCipher()) SharedCrypt();
}

void PCSProtocol::ReadRoles() {
  std::lock_guard lock(settingsLock_);
  ReadRolesLocked();
}

void PCSProtocol::ReadRolesLocked() {
  ConfigFile config;
  if (SupervisorFlag == 1 || DirectMode != 0) {
    thisRole_ = 1;
    otherRole_ = 0;
    otherIP_ = kNoPartner;
    ApplySupervisionLocked(false);
    siteSupervision_ = SupervisorFlag == 1;
    return;
  }
  thisRole_ = RangeOrDefault(config.ReadInteger(kKeyPcsThisCsRole, kDefaultPcsThisCsRole), 0, 2,
                             kDefaultPcsThisCsRole);
  otherRole_ = RangeOrDefault(config.ReadInteger(kKeyPcsOtherCsRole, kDefaultPcsOtherCsRole), 0,
                              2, kDefaultPcsOtherCsRole);
  otherIP_ = ReadText(kKeyPcsOtherCsIp, kDefaultPcsOtherCsIp, kSizePcsOtherCsIp);
  const bool secondaryOption =
      (config.ReadInteger(kKeyPcsOptions10, kDefaultPcsOptions10) & 1) != 0;
  ApplySupervisionLocked(thisRole_ == 1 ? true : secondaryOption);
  siteSupervision_ = false;
}

void PCSProtocol::ApplySupervisionLocked(bool on) {
  supervision_ = on && DirectMode == 0;
  supervisionScope_ = SupervisionScopeFor(supervision_);
}

void PCSProtocol::ReadListenPort() {
  ConfigFile config;
  int port = config.ReadInteger(kKeyPcsListenPort, kDefaultPcsListenPort);
  if (!IsValidPort(port)) {
    port = kDefaultPcsListenPort;
    config.WriteInteger(kKeyPcsListenPort, port);
  }
  std::lock_guard lock(settingsLock_);
  listenPort_ = port;
}

int PCSProtocol::ReadSuperRate() {
  const int rate = RangeOrDefault(
      ConfigFile().ReadInteger(kKeyCommonSuperRate, kDefaultCommonSuperRate), kSuperRateLow,
      kSuperRateHigh, kDefaultCommonSuperRate);
  std::lock_guard lock(settingsLock_);
  superRate_ = rate;
  return rate;
}

void PCSProtocol::WriteRoles() {
  int thisRole, otherRole;
  {
    std::lock_guard lock(settingsLock_);
    thisRole = thisRole_;
    otherRole = otherRole_;
  }
  ConfigFile config;
  if (config.ReadInteger(kKeyPcsThisCsRole, -1) != thisRole) {
    config.WriteInteger(kKeyPcsThisCsRole, thisRole);
  }
  if (config.ReadInteger(kKeyPcsOtherCsRole, -1) != otherRole) {
    config.WriteInteger(kKeyPcsOtherCsRole, otherRole);
  }
}

void PCSProtocol::SetThisRole(int role) {
  if (role != 1 && role != 2) return;
  {
    std::lock_guard lock(settingsLock_);
    thisRole_ = role;
    if (role == otherRole_) otherRole_ = role == 1 ? 2 : 1;
  }
  WriteRoles();
  // A primary supervises its subscribers, as far as the direct mode allows.
  if (role == 1) SetSupervision(true);
}

void PCSProtocol::SetOtherRole(int role) {
  if (role < 0 || role > 2) return;
  {
    std::lock_guard lock(settingsLock_);
    otherRole_ = role;
    if (role != 0 && role == thisRole_) thisRole_ = role == 1 ? 2 : 1;
  }
  WriteRoles();
}

void PCSProtocol::SetOtherIP(const char* text) {
  if (text == nullptr) return;
  std::string ip = TrimRight(text);
  if (ip.size() > kAddressChars) ip.resize(kAddressChars);
  {
    std::lock_guard lock(settingsLock_);
    if (ip == otherIP_) return;
    const bool none = ip == kNoPartner && otherRole_ == 0;
    if (!none && !IsValidIPAddress(ip.c_str())) return;
    otherIP_ = ip;
  }
  ConfigFile().WriteString(kKeyPcsOtherCsIp, ip.c_str(), ip.size());
}

void PCSProtocol::SetSupervision(bool on) {
  bool stored;
  {
    std::lock_guard lock(settingsLock_);
    ApplySupervisionLocked(on);
    stored = supervision_;
  }
  ConfigFile config;
  const int options = config.ReadInteger(kKeyPcsOptions10, kDefaultPcsOptions10);
  const int updated = stored ? (options | 1) : (options & ~1);
  if (updated != options) config.WriteInteger(kKeyPcsOptions10, updated);
}

void PCSProtocol::SetSiteSupervision(bool on) {
  std::lock_guard lock(settingsLock_);
  siteSupervision_ = on;
}

void PCSProtocol::SetSuperRate(int seconds) {
  const int rate = RangeOrDefault(seconds, kSuperRateLow, kSuperRateHigh, kDefaultCommonSuperRate);
  {
    std::lock_guard lock(settingsLock_);
    if (rate == superRate_) return;
    superRate_ = rate;
  }
  ConfigFile().WriteInteger(kKeyCommonSuperRate, rate);
}

void PCSProtocol::RestartAfterChange(const std::function<void()>& change) {
  if (passive_) {
    change();
    return;
  }
  StopListening(*this);
  change();
  std::string ip;
  int port;
  {
    std::lock_guard lock(settingsLock_);
    ip = listenIP_;
    port = listenPort_;
  }
  StartListenService(*this, ip, port);
}

void PCSProtocol::SetListeningPort(int port) {
  if (!IsValidPort(port) || port == GetListenPort()) return;
  TracePrintf(0, "PCS: SetListeningPort %d", port);
  RestartAfterChange([&] {
    {
      std::lock_guard lock(settingsLock_);
      listenPort_ = port;
    }
    ConfigFile().WriteInteger(kKeyPcsListenPort, port);
  });
}

void PCSProtocol::SetListeningIP(const char* text) {
  if (text == nullptr) return;
  std::string ip = TrimRight(text);
  if (ip == GetListeningIP() || !IsValidIPAddress(ip.c_str())) return;
  if (ip.size() > kAddressChars) ip.resize(kAddressChars);
  TracePrintf(0, "PCS: SetListeningIP %.20s", ip.c_str());
  RestartAfterChange([&] {
    {
      std::lock_guard lock(settingsLock_);
      listenIP_ = ip;
    }
    ConfigFile().WriteString(kKeyPcsListenIp, ip.c_str(), ip.size());
  });
}

void PCSProtocol::SetRecoveryMode(bool on) {
  {
    std::lock_guard lock(settingsLock_);
    recoveryMode_ = on;
  }
  RaiseInstallerChanged();
}

bool PCSProtocol::SetInstallCode(const char* code) {
  if (code == nullptr || std::strlen(code) != 10) return false;
  {
    std::lock_guard lock(settingsLock_);
    installCode_ = code;
  }
  InstallerKeySecured = PData::SaveSiteGuid(SiteId, code).Ok();
  RaiseInstallerChanged();
  // The shared cipher follows the new material on its next use.
  InstallKeyBytes(reinterpret_cast<const unsigned char*>(code), 10, kKeyTableUpperHalf);
  return true;
}

void PCSProtocol::UpdateQOSEnabled() {
  std::lock_guard lock(settingsLock_);
  qosEnabled_ = DirectMode != 0;
}

bool PCSProtocol::GetRecoveryMode() const {
  std::lock_guard lock(settingsLock_);
  return recoveryMode_;
}
int PCSProtocol::GetThisRole() const {
  std::lock_guard lock(settingsLock_);
  return thisRole_;
}
int PCSProtocol::GetListenPort() const {
  std::lock_guard lock(settingsLock_);
  return listenPort_;
}
std::string PCSProtocol::GetListeningIP() const {
  std::lock_guard lock(settingsLock_);
  return listenIP_;
}
int PCSProtocol::GetOtherCSRole() const {
  std::lock_guard lock(settingsLock_);
  return otherRole_;
}
std::string PCSProtocol::GetOtherCSIP() const {
  std::lock_guard lock(settingsLock_);
  return otherIP_;
}
bool PCSProtocol::GetSupervision() const {
  std::lock_guard lock(settingsLock_);
  return supervision_;
}
bool PCSProtocol::GetSiteSupervision() const {
  std::lock_guard lock(settingsLock_);
  return siteSupervision_;
}
bool PCSProtocol::GetSharedCipher() const {
  std::lock_guard lock(settingsLock_);
  return sharedCipher_;
}
bool PCSProtocol::GetQOSEnabled() const {
  std::lock_guard lock(settingsLock_);
  return qosEnabled_;
}
int PCSProtocol::GetSupervisionScope() const {
  std::lock_guard lock(settingsLock_);
  return supervisionScope_;
}
int PCSProtocol::GetSuperRate() const {
  std::lock_guard lock(settingsLock_);
  return superRate_;
}
int PCSProtocol::AlarmHistorySave() const {
  std::lock_guard lock(settingsLock_);
  return alarmHistorySave_;
}
int PCSProtocol::GetListenerOptions() const {
  std::lock_guard lock(settingsLock_);
  return listenerOptions_;
}

bool PCSProtocol::PartnerSupervisionOn() {
  return SupervisorFlag == 0 && EnterpriseMode != 1 && DirectMode == 0;
}

int PCSProtocol::GetOptionMask() const {
  if (GetListenerOptions() == 3) return listeners_.TcpListening() & listeners_.UdpListening();
  return listeners_.TcpListening();
}

std::shared_ptr<const Crypt> PCSProtocol::SharedCrypt() {
  std::lock_guard lock(sharedCipherLock_);
  // The installer key is written into the default material after the
  // listeners start (site registration, a new installer code), so a cipher
  // made on older material is made again.
  if (sharedCrypt_ == nullptr || sharedGeneration_ != CipherKeyGeneration()) {
    KeyTable table;
    std::uint64_t generation = 0;
    if (!CipherKeyTable(table, generation)) return nullptr;
    sharedCrypt_ = std::make_shared<const Crypt>(table.data() + kKeyTableUpperHalf, nullptr,
                                                 nullptr, kCryptAesDerived);
    sharedGeneration_ = generation;
  }
  return sharedCrypt_;
}

void PCSProtocol::ResetSharedCrypt() {
  std::lock_guard lock(sharedCipherLock_);
  sharedCrypt_.reset();
}

void PCSProtocol::SetHooks(PCSDispatcherHooks hooks) { hooks_ = std::move(hooks); }

bool PCSProtocol::IsReady() const { return !hooks_.csReady || hooks_.csReady(); }

ReceiverIdentity PCSProtocol::Identity() const {
  return hooks_.identity ? hooks_.identity() : ReceiverIdentity{};
}

bool PCSProtocol::AcceptCityCSID(std::uint16_t city, std::uint16_t csid) const {
  return !hooks_.acceptCityCSID || hooks_.acceptCityCSID(city, csid);
}

void PCSProtocol::RaiseVoiceEvent(const std::uint8_t ack[16], const std::uint8_t mac[6]) const {
  if (hooks_.voiceEvent) hooks_.voiceEvent(ack, mac);
}
