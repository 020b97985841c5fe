// The communicator endpoint's settings: read from and written to the ini
// file.
#include "CentralStation/Listeners/PCSSettings.h"

#include <cstring>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/ReceiverIdentity.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/PData.h"
#include "foundation/Checks.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"

namespace {

// Bounds of the check-in rate in seconds, handed to RangeOrDefault together with
// kDefaultCommonSuperRate by ReadSuperRate and SetSuperRate.
constexpr int kSuperRateLow = 200;
constexpr int kSuperRateHigh = 21600;
// Partner address meaning no partner: SetOtherIP stores it without the address check only while
// the partner's role is 0.
constexpr char kNoPartner[] = "255.255.255.255";

// The installer-changed event E628: outside monitor mode, when the network
// helper and the dispatcher's queue exist, with this receiver's identity
// from the ini file and its own MAC.
void RaiseInstallerChanged() {
  // Returns quietly when the event cannot be raised; SetRecoveryMode and SetInstallCode have
  // already stored their value by then.
  if (gMonitorMode || gpNetwork == nullptr || gpAlarmQueue == nullptr) return;
  const ReceiverIdentity id = ReadReceiverIdentity(ConfigFile());
  const MACBytes mac = gpNetwork->GetAdapterMACBytes();
  GenEventAlarm(kEventInstallerChanged, id.account, id.city, id.csid, mac.data(),
                kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
}

// The read size is capped at the 64-byte buffer, e.g. a size of 100 reads at most 64 bytes, and
// trailing blanks and tabs are cut from the result.
std::string ReadText(const char* key, const char* def, std::size_t size) {
  char buffer[64] = {};
  ConfigFile().ReadString(key, buffer, size < sizeof buffer ? size : sizeof buffer, def, nullptr);
  return SettingText(buffer);
}

// Scope is 0 when supervision is off, 2 when ENTERPRISE_MODE_ is 1, otherwise 1.
int SupervisionScopeFor(bool on) {
  if (!on) return 0;
  return EnterpriseMode == 1 ? 2 : 1;
}

}  // namespace

std::string SettingText(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The lock is taken in two short spans because ReadListenPort and ReadSuperRate take settingsLock_
// themselves; calling them while it is held would deadlock on the std::mutex.
void PCSSettings::Load() {
  {
    std::lock_guard lock(settingsLock_);
    recoveryMode_ = false;
    // DIRECT_MODE_ 1 gives listener options 3 (TCP and UDP) and any other value 1; the shared
    // cipher and QOS are on for any nonzero direct mode.
    listenerOptions_ = DirectMode == 1 ? 3 : 1;
    sharedCipher_ = DirectMode != 0;
    qosEnabled_ = DirectMode != 0;
    ReadRolesLocked();
  }
  ReadListenPort();
  // Read outside the lock; an empty text falls back to the default address below.
  std::string ip = ReadText(kKeyPcsListenIp, kDefaultPcsListenIp, kSizePcsListenIp);
  ReadSuperRate();
  const int historySave = ConfigFile().ReadInteger(kKeyAlarmHistorySave, kDefaultAlarmHistorySave);
  {
    std::lock_guard lock(settingsLock_);
    alarmHistorySave_ = historySave;
    listenIP_ = ip.empty() ? kDefaultPcsListenIp : ip;
  }
}

void PCSSettings::ReadRoles() {
  std::lock_guard lock(settingsLock_);
  ReadRolesLocked();
}

// Caller holds settingsLock_. Supervisor builds and direct mode get fixed values (role 1, no
// partner, supervision off), with site supervision only for the supervisor flag; otherwise both
// roles come from the file, limited to 0..2.
void PCSSettings::ReadRolesLocked() {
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
  // A role-1 receiver always supervises; other roles follow bit 0 of the options-10 key, the same
  // bit SetSupervision writes back.
  ApplySupervisionLocked(thisRole_ == 1 ? true : secondaryOption);
  siteSupervision_ = false;
}

void PCSSettings::ApplySupervisionLocked(bool on) {
  // Direct mode forces supervision off whatever `on` asks, and the scope follows the stored flag,
  // so it is 0 whenever supervision is off.
  supervision_ = on && DirectMode == 0;
  supervisionScope_ = SupervisionScopeFor(supervision_);
}

void PCSSettings::ReadListenPort() {
  ConfigFile config;
  int port = config.ReadInteger(kKeyPcsListenPort, kDefaultPcsListenPort);
  // An invalid port is replaced and written back before it is stored, so the next load reads a
  // valid value.
  if (!IsValidPort(port)) {
    port = kDefaultPcsListenPort;
    config.WriteInteger(kKeyPcsListenPort, port);
  }
  std::lock_guard lock(settingsLock_);
  listenPort_ = port;
}

int PCSSettings::ReadSuperRate() {
  const int rate = RangeOrDefault(
      ConfigFile().ReadInteger(kKeyCommonSuperRate, kDefaultCommonSuperRate), kSuperRateLow,
      kSuperRateHigh, kDefaultCommonSuperRate);
  std::lock_guard lock(settingsLock_);
  superRate_ = rate;
  return rate;
}

// Roles are copied under the lock and written outside it; each key is written only when the file
// differs, and a missing key reads as -1 and so is written.
void PCSSettings::WriteRoles() {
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

// Only 1 and 2 are taken. A partner holding the same role gets the other one: this 1 while the
// partner is 1 makes the partner 2.
void PCSSettings::SetThisRole(int role) {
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

// Role 0 never changes this receiver's role; 1 or 2 equal to it swaps this role, e.g. partner 2
// while this is 2 makes this 1.
void PCSSettings::SetOtherRole(int role) {
  if (role < 0 || role > 2) return;
  {
    std::lock_guard lock(settingsLock_);
    otherRole_ = role;
    if (role != 0 && role == thisRole_) thisRole_ = role == 1 ? 2 : 1;
  }
  WriteRoles();
}

// Trimmed and cut to 15 characters; an unchanged value returns before the address check or any
// write, and the file is written outside the lock.
void PCSSettings::SetOtherIP(const char* text) {
  if (text == nullptr) return;
  std::string ip = SettingText(text);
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

// The file bit follows the stored flag after direct mode is applied, so it shows the supervision
// in effect; the other option bits are kept, and the key is written only when the value changes.
void PCSSettings::SetSupervision(bool on) {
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

void PCSSettings::SetSiteSupervision(bool on) {
  std::lock_guard lock(settingsLock_);
  siteSupervision_ = on;
}

// The value from RangeOrDefault is compared with the current rate, so nothing is written when it
// is unchanged.
void PCSSettings::SetSuperRate(int seconds) {
  const int rate = RangeOrDefault(seconds, kSuperRateLow, kSuperRateHigh, kDefaultCommonSuperRate);
  {
    std::lock_guard lock(settingsLock_);
    if (rate == superRate_) return;
    superRate_ = rate;
  }
  ConfigFile().WriteInteger(kKeyCommonSuperRate, rate);
}

// No range check here, unlike ReadListenPort.
void PCSSettings::StoreListenPort(int port) {
  {
    std::lock_guard lock(settingsLock_);
    listenPort_ = port;
  }
  ConfigFile().WriteInteger(kKeyPcsListenPort, port);
}

void PCSSettings::StoreListenIP(const std::string& ip) {
  {
    std::lock_guard lock(settingsLock_);
    listenIP_ = ip;
  }
  ConfigFile().WriteString(kKeyPcsListenIp, ip.c_str(), ip.size());
}

void PCSSettings::SetRecoveryMode(bool on) {
  {
    std::lock_guard lock(settingsLock_);
    recoveryMode_ = on;
  }
  RaiseInstallerChanged();
}

// Anything but exactly 10 characters is refused before any state changes.
bool PCSSettings::SetInstallCode(const char* code) {
  if (code == nullptr || std::strlen(code) != 10) return false;
  {
    std::lock_guard lock(settingsLock_);
    installCode_ = code;
  }
  // Records whether the save worked; the code stays in memory and goes into the key material even
  // when the save fails.
  InstallerKeySecured = PData::SaveSiteGuid(SiteId, code).Ok();
  RaiseInstallerChanged();
  // The shared cipher follows the new material on its next use.
  InstallKeyBytes(reinterpret_cast<const unsigned char*>(code), 10, kKeyTableUpperHalf);
  return true;
}

void PCSSettings::UpdateQOSEnabled() {
  std::lock_guard lock(settingsLock_);
  qosEnabled_ = DirectMode != 0;
}

bool PCSSettings::GetRecoveryMode() const {
  std::lock_guard lock(settingsLock_);
  return recoveryMode_;
}
int PCSSettings::GetThisRole() const {
  std::lock_guard lock(settingsLock_);
  return thisRole_;
}
int PCSSettings::GetListenPort() const {
  std::lock_guard lock(settingsLock_);
  return listenPort_;
}
std::string PCSSettings::GetListeningIP() const {
  std::lock_guard lock(settingsLock_);
  return listenIP_;
}
int PCSSettings::GetOtherCSRole() const {
  std::lock_guard lock(settingsLock_);
  return otherRole_;
}
std::string PCSSettings::GetOtherCSIP() const {
  std::lock_guard lock(settingsLock_);
  return otherIP_;
}
bool PCSSettings::GetSupervision() const {
  std::lock_guard lock(settingsLock_);
  return supervision_;
}
bool PCSSettings::GetSiteSupervision() const {
  std::lock_guard lock(settingsLock_);
  return siteSupervision_;
}
bool PCSSettings::GetSharedCipher() const {
  std::lock_guard lock(settingsLock_);
  return sharedCipher_;
}
bool PCSSettings::GetQOSEnabled() const {
  std::lock_guard lock(settingsLock_);
  return qosEnabled_;
}
int PCSSettings::GetSupervisionScope() const {
  std::lock_guard lock(settingsLock_);
  return supervisionScope_;
}
int PCSSettings::GetSuperRate() const {
  std::lock_guard lock(settingsLock_);
  return superRate_;
}
int PCSSettings::AlarmHistorySave() const {
  std::lock_guard lock(settingsLock_);
  return alarmHistorySave_;
}
int PCSSettings::GetListenerOptions() const {
  std::lock_guard lock(settingsLock_);
  return listenerOptions_;
}

// Reads only the globals, so it needs no instance and takes no lock.
bool PCSSettings::PartnerSupervisionOn() {
  return SupervisorFlag == 0 && EnterpriseMode != 1 && DirectMode == 0;
}

