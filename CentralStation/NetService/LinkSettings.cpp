// The request link's settings: read from and written to the ini file.
#include "CentralStation/NetService/LinkSettings.h"

#include <cstdio>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"

namespace {

constexpr std::uint16_t kMaxReceiverNumber = 153;
constexpr std::uint16_t kMaxGroupNumber = 2457;
// The network service's default server: the target of the request link
// when "REDIROVER_" is listed without a value.
constexpr char kDefaultServerHost[] = "server.zarnpc.invalid";

// Reads the key's text into a zeroed buffer, falling back to `def`, and parses it; with inTable a
// time outside the supervision table reads as off.
LinkTime ReadTime(const ConfigFile& config, const char* key, const char* def, bool inTable) {
  char text[kSizeOvlSupv] = {};
  config.ReadString(key, text, sizeof text, def, nullptr);
  return ParseLinkTime(text, inTable);
}

// The ini file's own write lock serialises writers across threads.
void WriteSetting(const char* key, const char* text) {
  // The length passed excludes the terminating zero.
  ConfigFile().WriteString(key, text, std::char_traits<char>::length(text));
}

}  // namespace

void LinkSettings::Load() {
  // The file is opened before the lock is taken; every field is then replaced under settingsLock_,
  // which every getter also takes, so no reader sees a mix of old and new values.
  const ConfigFile config;
  std::lock_guard lock(settingsLock_);
  identity_ = ReadReceiverIdentity(config);
  secondOn_ = config.ReadBool(kKeyOvlSecond, kDefaultOvlSecond);
  secondaryCity_ = ReadHexWord(config, kKeyOvlSCity);
  secondaryCSID_ = ReadHexWord(config, kKeyOvlSCs);
  secondaryAccount_ = ReadAccount(config, kKeyOvlSAccount);
  oldAlarm_ = ReadTime(config, kKeyOvlOldAlarm, kDefaultOvlOldAlarm, false);
  supvOpen_ = ReadTime(config, kKeyOvlSupvOpen, kDefaultOvlSupv, true);
  supvClose_ = ReadTime(config, kKeyOvlSupvClose, kDefaultOvlSupv, true);
  const std::int32_t registered = config.ReadInteger(kKeyOvlRegistered, kDefaultOvlRegistered);
  // Any stored value other than 1, including 2 or -1, counts as not registered.
  registered_ = registered == 1 ? 1 : 0;
  char server[kSizeRedirOver] = {};
  // The status of this read is kept for GetRedirOverStatus.
  config.ReadString(kKeyRedirOver, server, sizeof server, kDefaultServerHost, &redirOverStatus_);
  redirOver_ = server;
}

ReceiverIdentity LinkSettings::Identity() const {
  std::lock_guard lock(settingsLock_);
  return identity_;
}

void LinkSettings::ReadRequestFields(ReceiverIdentity& id, LinkRegistrationFields& registration,
                                     LinkTime& oldAlarm) const {
  std::lock_guard lock(settingsLock_);
  id = identity_;
  // With the second identity off, each secondary word goes as 0xFFFF; the primary identity reaches
  // the caller through id and is not written into registration.
  registration.secondary[0] = secondOn_ ? secondaryCity_ : 0xFFFF;
  registration.secondary[1] = secondOn_ ? secondaryCSID_ : 0xFFFF;
  registration.secondary[2] = secondOn_ ? secondaryAccount_ : 0xFFFF;
  registration.supervisionOpen = supvOpen_;
  registration.supervisionClose = supvClose_;
  oldAlarm = oldAlarm_;
}

int LinkSettings::GetRegistered() const {
  std::lock_guard lock(settingsLock_);
  return registered_;
}

void LinkSettings::SetRegistered(int registered) {
  // Any value but 1 is stored as 0, and the file is written only when the in-memory flag changes.
  registered = registered == 1 ? 1 : 0;
  std::lock_guard lock(settingsLock_);
  if (registered == registered_) return;
  registered_ = registered;
  ConfigFile().WriteInteger(kKeyOvlRegistered, registered);
}

// The file gets the answer even when the flag was already cleared in
// memory by the registration request.
void LinkSettings::StoreRegistered(int registered) {
  std::lock_guard lock(settingsLock_);
  // Unlike SetRegistered, the value is taken as given and the file is always rewritten.
  registered_ = registered;
  ConfigFile().WriteInteger(kKeyOvlRegistered, registered);
}

void LinkSettings::ForgetRegistered() {
  std::lock_guard lock(settingsLock_);
  // Memory only: the file keeps its value until a later SetRegistered or StoreRegistered writes
  // it.
  registered_ = 0;
}

LinkTime LinkSettings::GetSupvOpen() const {
  std::lock_guard lock(settingsLock_);
  return supvOpen_;
}

bool LinkSettings::SetSupvOpen(const LinkTime& time) {
  std::lock_guard lock(settingsLock_);
  // False when unchanged, leaving the file alone; true tells the caller the supervision time
  // changed.
  if (time == supvOpen_) return false;
  supvOpen_ = time;
  char text[16];
  FormatLinkTime(time, text, sizeof text);
  WriteSetting(kKeyOvlSupvOpen, text);
  return true;
}

LinkTime LinkSettings::GetOldAlarm() const {
  std::lock_guard lock(settingsLock_);
  return oldAlarm_;
}

void LinkSettings::SetOldAlarm(const LinkTime& time) {
  std::lock_guard lock(settingsLock_);
  if (time == oldAlarm_) return;
  oldAlarm_ = time;
  char text[16];
  FormatLinkTime(time, text, sizeof text);
  WriteSetting(kKeyOvlOldAlarm, text);
}

void LinkSettings::SetPrimaryAccount(std::uint16_t account) {
  {
    std::lock_guard lock(settingsLock_);
    if (account == identity_.account) return;
    identity_.account = account;
    ConfigFile().WriteInteger(kKeyOvlPAccount, account);
  }
  // Called after the lock is released: SetRegistered takes settingsLock_ itself and std::mutex is
  // not recursive, so calling it inside the block would deadlock. A changed identity clears
  // registration in memory and in the file.
  SetRegistered(0);
}

void LinkSettings::SetPrimaryCity(std::uint16_t city) {
  {
    std::lock_guard lock(settingsLock_);
    if (city == identity_.city) return;
    identity_.city = city;
    char text[8];
    // City and CSID are stored as four lowercase hex digits, e.g. 0x1A2 as "01a2", while the
    // account goes through WriteInteger.
    std::snprintf(text, sizeof text, "%04x", city);
    WriteSetting(kKeyOvlPCity, text);
  }
  SetRegistered(0);
}

void LinkSettings::SetPrimaryCSID(std::uint16_t csid) {
  {
    std::lock_guard lock(settingsLock_);
    if (csid == identity_.csid) return;
    identity_.csid = csid;
    char text[8];
    std::snprintf(text, sizeof text, "%04x", csid);
    WriteSetting(kKeyOvlPCs, text);
  }
  SetRegistered(0);
}

std::uint16_t LinkSettings::GetReceiverNumber() const {
  std::lock_guard lock(settingsLock_);
  return identity_.receiverNumber;
}

void LinkSettings::SetReceiverNumber(std::uint16_t number) {
  std::lock_guard lock(settingsLock_);
  // Numbers above 153 are ignored with no write and no error; 7 is written as "07".
  if (number > kMaxReceiverNumber || number == identity_.receiverNumber) return;
  identity_.receiverNumber = number;
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  WriteSetting(kKeyReceiverNumber, text);
}

std::uint16_t LinkSettings::GetGroupNumber() const {
  std::lock_guard lock(settingsLock_);
  return identity_.groupNumber;
}

void LinkSettings::SetGroupNumber(std::uint16_t number) {
  std::lock_guard lock(settingsLock_);
  // Numbers above 2457 are ignored; 5 is written as "005" and 2457 as "2457".
  if (number > kMaxGroupNumber || number == identity_.groupNumber) return;
  identity_.groupNumber = number;
  char text[8];
  std::snprintf(text, sizeof text, "%03d", number);
  WriteSetting(kKeyGroupNumber, text);
}

std::string LinkSettings::GetRedirOver() const {
  std::lock_guard lock(settingsLock_);
  return redirOver_;
}

int LinkSettings::GetRedirOverStatus() const {
  std::lock_guard lock(settingsLock_);
  return redirOverStatus_;
}
