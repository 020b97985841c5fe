// The request link's object: life, settings and setters.
#include "CentralStation/NetService/OrvalinkCS.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/HexText.h"
#include "foundation/Trace.h"

platform::InstanceSlot<OrvalinkCS> gpOrvalinkCS;

namespace {

constexpr std::uint16_t kMaxReceiverNumber = 153;
constexpr std::uint16_t kMaxGroupNumber = 2457;
// The network service's default server: the target of the request link
// when "REDIROVER_" is listed without a value.
constexpr char kDefaultServerHost[] = "server.zarnpc.invalid";

std::uint16_t ReadHex(const ConfigFile& config, const char* key) {
  char text[kSizeCityCs] = {};
  config.ReadString(key, text, sizeof text, kDefaultCityCs, nullptr);
  std::int32_t value = 0;
  if (!HexTextToWord(text, value)) return 0xFFFF;
  return static_cast<std::uint16_t>(value);
}

std::uint16_t ReadAccount(const ConfigFile& config, const char* key) {
  const std::int32_t value = config.ReadInteger(key, kDefaultAccount);
  return (value >= 0 && value <= 0xFFFF) ? static_cast<std::uint16_t>(value) : 0xFFFF;
}

LinkTime ReadTime(const ConfigFile& config, const char* key, const char* def, bool inTable) {
  char text[kSizeOvlSupv] = {};
  config.ReadString(key, text, sizeof text, def, nullptr);
  return ParseLinkTime(text, inTable);
}

// The ini file's own write lock serialises writers across threads.
void WriteSetting(const char* key, const char* text) {
  ConfigFile().WriteString(key, text, std::char_traits<char>::length(text));
}

}  // namespace

std::uint16_t NextLinkSequence(std::uint16_t sequence) {
  return sequence == 0xFFFF ? 1 : static_cast<std::uint16_t>(sequence + 1);
}

platform::SharedOwner<OrvalinkCS> OrvalinkCS::Make(OrvalinkTiming timing,
                                                   const platform::Clock& clock) {
  std::shared_ptr<OrvalinkCS> link(new OrvalinkCS(timing, clock));
  // Started once shared, so that the link thread takes its share.
  link->StartLink();
  return platform::SharedOwner<OrvalinkCS>(std::move(link));
}

OrvalinkCS::OrvalinkCS(OrvalinkTiming timing, const platform::Clock& clock)
    : configOnly_(false), timing_(timing), clock_(clock) {
  gpOrvalinkCS.Claim(this);
  LoadConfig();
}

OrvalinkCS::OrvalinkCS(int /*configOnly*/)
    : configOnly_(true), timing_(), clock_(platform::SystemClock()) {
  gpOrvalinkCS.Claim(this);
  LoadConfig();
}

OrvalinkCS::~OrvalinkCS() { Shutdown(); }

void OrvalinkCS::Shutdown() {
  StopLink();
  gpOrvalinkCS.Release(this);
}

void OrvalinkCS::SetHooks(OrvalinkHooks hooks) {
  std::lock_guard lock(settingsLock_);
  hooks_ = std::move(hooks);
}

void OrvalinkCS::LoadConfig() {
  const ConfigFile config;
  std::lock_guard lock(settingsLock_);
  identity_ = ReadReceiverIdentity(config);
  secondOn_ = config.ReadBool(kKeyOvlSecond, kDefaultOvlSecond);
  secondaryCity_ = ReadHex(config, kKeyOvlSCity);
  secondaryCSID_ = ReadHex(config, kKeyOvlSCs);
  secondaryAccount_ = ReadAccount(config, kKeyOvlSAccount);
  oldAlarm_ = ReadTime(config, kKeyOvlOldAlarm, kDefaultOvlOldAlarm, false);
  supvOpen_ = ReadTime(config, kKeyOvlSupvOpen, kDefaultOvlSupv, true);
  supvClose_ = ReadTime(config, kKeyOvlSupvClose, kDefaultOvlSupv, true);
  const std::int32_t registered = config.ReadInteger(kKeyOvlRegistered, kDefaultOvlRegistered);
  registered_ = registered == 1 ? 1 : 0;
  char server[kSizeRedirOver] = {};
  config.ReadString(kKeyRedirOver, server, sizeof server, kDefaultServerHost, &redirOverStatus_);
  redirOver_ = server;
}

void OrvalinkCS::StartLink() {
  if (configOnly_) return;
  {
    std::lock_guard lock(queueLock_);
    queue_.clear();
  }
  cancel_.Clear();
  if (timing_.runThread) {
    thread_.Start([self = shared_from_this()](platform::StoppableThread::Control& control) {
      self->LinkThread(control);
    });
  }
  LoadConfig();
  ResetState();
  const ReceiverIdentity id = Identity();
  if (GetRegistered() == 1 && id.account != 0xFFFF) SendVersionCheckin();
}

void OrvalinkCS::StopLink() {
  cancel_.Set();
  if (!thread_.Stop(timing_.joinLimitMs)) {
    Trace("OvLnk: link thread did not end in %d ms", timing_.joinLimitMs);
  }
  std::lock_guard lock(queueLock_);
  queue_.clear();
}

void OrvalinkCS::ResetState() {
  {
    std::lock_guard lock(queueLock_);
    pin_ = 0xFFFF;
    packetSequence_ = alarmSequence_ = 1;
    alarmWord_ = 2;
    regPending_ = 0;
    regResult_ = -1;
    ResetLinkSupervisionLocked();
  }
  if (GetRegistered() == 1 && Identity().account != 0xFFFF) SendRegistrationAlarm();
}

void OrvalinkCS::ResetLinkSupervisionLocked() {
  const LinkTime open = GetSupvOpen();
  checkinCountdown_ = CheckinCountdown(open);
  Trace("OvLnk: Reset Orvalink Supervision, Interval:%lu, Time:%d",
        static_cast<unsigned long>(SupervisionCycles(open)), checkinCountdown_);
}

ReceiverIdentity OrvalinkCS::Identity() const {
  std::lock_guard lock(settingsLock_);
  return identity_;
}

bool OrvalinkCS::AcceptCityCSID(std::uint16_t city, std::uint16_t csid) const {
  ReceiverIdentity id;
  std::function<bool()> vpn;
  {
    std::lock_guard lock(settingsLock_);
    id = identity_;
    vpn = hooks_.vpn;
  }
  return ::AcceptCityCSID(id, vpn ? vpn() : false, city, csid);
}

int OrvalinkCS::GetRegistered() const {
  std::lock_guard lock(settingsLock_);
  return registered_;
}

void OrvalinkCS::SetRegistered(int registered) {
  registered = registered == 1 ? 1 : 0;
  std::lock_guard lock(settingsLock_);
  if (registered == registered_) return;
  registered_ = registered;
  ConfigFile().WriteInteger(kKeyOvlRegistered, registered);
}

// The service's answer decides: the file gets it even when the flag was
// already cleared in memory by the registration request.
void OrvalinkCS::StoreRegistered(int registered) {
  std::lock_guard lock(settingsLock_);
  registered_ = registered;
  ConfigFile().WriteInteger(kKeyOvlRegistered, registered);
}

int OrvalinkCS::GetRegPending() const {
  std::lock_guard lock(queueLock_);
  return regPending_;
}

void OrvalinkCS::SetRegPending(int pending) {
  std::lock_guard lock(queueLock_);
  regPending_ = pending;
}

int OrvalinkCS::GetRegResult() const {
  std::lock_guard lock(queueLock_);
  return regResult_;
}

void OrvalinkCS::SetRegResult(int result) {
  std::lock_guard lock(queueLock_);
  regResult_ = result;
}

std::uint16_t OrvalinkCS::GetPIN() const {
  std::lock_guard lock(queueLock_);
  return pin_;
}

void OrvalinkCS::SetPIN(std::uint16_t pin) {
  std::lock_guard lock(queueLock_);
  pin_ = pin;
}

LinkTime OrvalinkCS::GetSupvOpen() const {
  std::lock_guard lock(settingsLock_);
  return supvOpen_;
}

void OrvalinkCS::SetSupvOpen(const LinkTime& time) {
  {
    std::lock_guard lock(settingsLock_);
    if (time == supvOpen_) return;
    supvOpen_ = time;
    char text[16];
    FormatLinkTime(time, text, sizeof text);
    WriteSetting(kKeyOvlSupvOpen, text);
  }
  {
    std::lock_guard lock(queueLock_);
    ResetLinkSupervisionLocked();
  }
  SetRegistered(0);
}

LinkTime OrvalinkCS::GetOldAlarm() const {
  std::lock_guard lock(settingsLock_);
  return oldAlarm_;
}

void OrvalinkCS::SetOldAlarm(const LinkTime& time) {
  std::lock_guard lock(settingsLock_);
  if (time == oldAlarm_) return;
  oldAlarm_ = time;
  char text[16];
  FormatLinkTime(time, text, sizeof text);
  WriteSetting(kKeyOvlOldAlarm, text);
}

void OrvalinkCS::SetPrimaryAccount(std::uint16_t account) {
  {
    std::lock_guard lock(settingsLock_);
    if (account == identity_.account) return;
    identity_.account = account;
    ConfigFile().WriteInteger(kKeyOvlPAccount, account);
  }
  SetRegistered(0);
}

void OrvalinkCS::SetPrimaryCity(std::uint16_t city) {
  {
    std::lock_guard lock(settingsLock_);
    if (city == identity_.city) return;
    identity_.city = city;
    char text[8];
    std::snprintf(text, sizeof text, "%04x", city);
    WriteSetting(kKeyOvlPCity, text);
  }
  SetRegistered(0);
}

void OrvalinkCS::SetPrimaryCSID(std::uint16_t csid) {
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

std::uint16_t OrvalinkCS::GetReceiverNumber() const {
  std::lock_guard lock(settingsLock_);
  return identity_.receiverNumber;
}

void OrvalinkCS::SetReceiverNumber(std::uint16_t number) {
  std::lock_guard lock(settingsLock_);
  if (number > kMaxReceiverNumber || number == identity_.receiverNumber) return;
  identity_.receiverNumber = number;
  char text[8];
  std::snprintf(text, sizeof text, "%02d", number);
  WriteSetting(kKeyReceiverNumber, text);
}

std::uint16_t OrvalinkCS::GetGroupNumber() const {
  std::lock_guard lock(settingsLock_);
  return identity_.groupNumber;
}

void OrvalinkCS::SetGroupNumber(std::uint16_t number) {
  std::lock_guard lock(settingsLock_);
  if (number > kMaxGroupNumber || number == identity_.groupNumber) return;
  identity_.groupNumber = number;
  char text[8];
  std::snprintf(text, sizeof text, "%03d", number);
  WriteSetting(kKeyGroupNumber, text);
}

std::string OrvalinkCS::GetRedirOver() const {
  std::lock_guard lock(settingsLock_);
  return redirOver_;
}

int OrvalinkCS::GetRedirOverStatus() const {
  std::lock_guard lock(settingsLock_);
  return redirOverStatus_;
}

std::size_t OrvalinkCS::QueuedCount(std::uint16_t type) const {
  std::lock_guard lock(queueLock_);
  std::size_t count = 0;
  for (const LinkRequest& request : queue_) count += request.Type() == type ? 1 : 0;
  return count;
}

std::uint16_t OrvalinkCS::GetCheckinCountdown() const {
  std::lock_guard lock(queueLock_);
  return checkinCountdown_;
}

std::uint16_t OrvalinkCS::GetCheckinAttempts() const {
  std::lock_guard lock(queueLock_);
  return checkinAttempts_;
}

void OrvalinkCS::Trace(const char* format, ...) const {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  TracePrintf(0, "%s", text);
}
