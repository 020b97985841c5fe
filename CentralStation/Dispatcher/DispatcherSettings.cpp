/*
 * Keeps the dispatcher's settings under its own lock. They are loaded from the configuration file
 * with range checks and written back by the setters on each real change. Setters for the values
 * the queue uses call ApplyToQueue after releasing the lock. StoreBaudRate and StoreAutomationOn
 * only record the value and report whether it changed, leaving any reaction to the caller, and
 * StoreAutomationMode writes even when the mode is unchanged. The queue pointer and the
 * acknowledgement timeout override come from the constructor.
 */
#include "CentralStation/Dispatcher/DispatcherSettings.h"

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ProcessRole.h"

namespace {

constexpr int kMinBaud = 300;
constexpr int kMaxBaud = 115200;
constexpr int kMaxStartupWait = 500;
constexpr int kMaxRxLine = 99;
constexpr int kTickSeconds = 2;
constexpr int kMaxAlarmSavePeriod = 86400;

// A stored value outside low to high reads as def: with a range of 0 to 2, a stored 3 gives the
// default.
int ReadRange(const ConfigFile& config, const char* key, int def, int low, int high) {
  const int value = config.ReadInteger(key, def);
  return (value < low || value > high) ? def : value;
}

// The service and monitor mode have nobody to take over by hand.
bool FailToManualAllowed() { return RunMode != 0 && !gMonitorMode; }

// Receive mode is forced to 0 in supervisor mode or enterprise mode 2, both by Load and by
// SetReceiveMode.
bool ReceiveModeAllowed() { return SupervisorFlag == 0 && EnterpriseMode != 2; }

}  // namespace

// A null queue is allowed, and ApplyToQueue then does nothing. A positive ackTimeoutMs overrides
// the configured timeout.
DispatcherSettings::DispatcherSettings(AlarmQueue* queue, int ackTimeoutMs)
    : queue_(queue), ackTimeoutOverrideMs_(ackTimeoutMs) {}

// Only fills the fields inside one locked block. Pushing them to the queue is a separate
// ApplyToQueue call.
void DispatcherSettings::Load() {
  ConfigFile config;
  {
    std::lock_guard lock(lock_);
    receiveMode_ = ReceiveModeAllowed()
                       ? ReadRange(config, kKeyOvlCsReceiveMode, kDefaultOvlCsReceiveMode, 0, 2)
                       : 0;
    failToManual_ = FailToManualAllowed() &&
                    ReadRange(config, kKeyOvlCsFailMan, kDefaultOvlCsFailMan, 0, 1) == 1;
    vpn_ = EnterpriseMode != 2 && ReadRange(config, kKeyOvlCsVpn, kDefaultOvlCsVpn, 0, 1) == 1;
    rxLine_ = config.ReadInteger(kKeyOvlCsRxLine, kDefaultOvlCsRxLine);
    // An out-of-range receiver line is replaced by the default and written back, so the file is
    // corrected at load.
    if (rxLine_ < 0 || rxLine_ > kMaxRxLine) {
      rxLine_ = kDefaultOvlCsRxLine;
      config.WriteInteger(kKeyOvlCsRxLine, rxLine_);
    }
    autoAckMode_ = ReadRange(config, kKeyAutoAckMode, kDefaultAutoAckMode, 0, 1);
    // Enterprise mode 2 fixes the report format at 2 whatever the file says.
    reportFormat_ = EnterpriseMode == 2
                        ? 2
                        : ReadRange(config, kKeyOvlReportFormat, kDefaultOvlReportFormat, 0, 2);
    commPort_ = config.ReadInteger(kKeyOvlCommPort, kDefaultOvlCommPort);
    baudRate_ = ReadRange(config, kKeyOvlCsBaud, kDefaultOvlCsBaud, kMinBaud, kMaxBaud);
    automationOn_ = ReadRange(config, kKeyOvlCsAuto, kDefaultOvlCsAuto, 0, 1) == 1;
    automationMode_ = ReadRange(config, kKeyOvlCsFormat, kDefaultOvlCsFormat, 0, 2);
    // Only the desktop engine may run without an automation output.
    if (automationMode_ == kAutomationNone && (RunMode == 0 || gMonitorMode)) {
      automationMode_ = kAutomationIP;
    }
    // A loaded none keeps the previous last mode.
    if (automationMode_ != kAutomationNone) lastAutomationMode_ = automationMode_;
    historySave_ = ReadRange(config, kKeyAlarmHistorySave, kDefaultAlarmHistorySave, 0, 2);
    // The startup wait is kept within 0 to 500. Outside that range the default is used.
    startupWait_ = ReadRange(config, kKeyStartupWait, kDefaultStartupWait, 0, kMaxStartupWait);
    const int savePeriod =
        ReadRange(config, kKeyAlarmSavePeriod, kDefaultAlarmSavePeriod, 1, kMaxAlarmSavePeriod);
    // Rounds up to two-second ticks: 3 seconds gives (3 + 1) / 2 = 2 ticks, and the 86400 limit
    // gives 43200.
    alarmSaveTicks_ = (savePeriod + kTickSeconds - 1) / kTickSeconds;
    const int seconds = config.ReadInteger(kKeyQaTimeout, kDefaultQaTimeout);
    // A zero or negative number of seconds gives the default, and the result is stored in
    // milliseconds.
    ackTimeoutMs_ = (seconds > 0 ? seconds : kDefaultQaTimeout) * 1000;
    identity_ = ReadReceiverIdentity(config);
  }
}

void DispatcherSettings::ApplyToQueue() {
  if (queue_ == nullptr) return;
  AlarmLineSettings lines;
  RxLineConfig rxLine;
  // Read before taking lock_, because Identity locks lock_ itself when the link is absent.
  const std::uint16_t primaryCsid = Identity().csid;
  {
    std::lock_guard lock(lock_);
    lines = AlarmLineSettings{reportFormat_, historySave_};
    rxLine = RxLineConfig{rxLine_, SupervisorFlag == 0 && vpn_, primaryCsid};
  }
  queue_->ResetLevel();
  queue_->SetLineSettings(lines);
  queue_->SetRxLineConfig(rxLine);
}

ReceiverIdentity DispatcherSettings::Identity() const {
  // When the network service's link object exists, its identity wins over the one loaded from the
  // file.
  if (const OrvalinkCS* link = gpOrvalinkCS.Get(); link != nullptr) return link->Settings().Identity();
  std::lock_guard lock(lock_);
  return identity_;
}

int DispatcherSettings::GetReceiveMode() const {
  std::lock_guard lock(lock_);
  return receiveMode_;
}

void DispatcherSettings::SetReceiveMode(int mode) {
  // Where receive mode is not allowed, any request becomes 0.
  if (!ReceiveModeAllowed()) mode = 0;
  std::lock_guard lock(lock_);
  if (mode == receiveMode_) return;
  receiveMode_ = mode;
  ConfigFile().WriteInteger(kKeyOvlCsReceiveMode, mode);
}

int DispatcherSettings::GetBaudRate() const {
  std::lock_guard lock(lock_);
  return baudRate_;
}

bool DispatcherSettings::StoreBaudRate(int baud) {
  std::lock_guard lock(lock_);
  // Returns true only when the rate changed and was written, so the caller can act on a real
  // change alone.
  if (baud == baudRate_) return false;
  baudRate_ = baud;
  ConfigFile().WriteInteger(kKeyOvlCsBaud, baud);
  return true;
}

int DispatcherSettings::GetCommPort() const {
  std::lock_guard lock(lock_);
  return commPort_;
}

bool DispatcherSettings::GetFailToManual() const {
  std::lock_guard lock(lock_);
  return failToManual_;
}

void DispatcherSettings::SetFailToManual(bool on) {
  // Where failing to manual is not allowed, any request becomes off.
  if (!FailToManualAllowed()) on = false;
  std::lock_guard lock(lock_);
  if (on == failToManual_) return;
  failToManual_ = on;
  ConfigFile().WriteInteger(kKeyOvlCsFailMan, on ? 1 : 0);
}

bool DispatcherSettings::GetVPN() const {
  std::lock_guard lock(lock_);
  return vpn_;
}

void DispatcherSettings::SetVPN(bool on) {
  {
    std::lock_guard lock(lock_);
    if (on == vpn_) return;
    vpn_ = on;
    ConfigFile().WriteInteger(kKeyOvlCsVpn, on ? 1 : 0);
  }
  // Called outside the lock, because ApplyToQueue and Identity take lock_ themselves.
  ApplyToQueue();
}

int DispatcherSettings::GetReportFormat() const {
  std::lock_guard lock(lock_);
  return reportFormat_;
}

void DispatcherSettings::SetReportFormat(int format) {
  if (format < 0 || format > 2) return;
  {
    std::lock_guard lock(lock_);
    if (format == reportFormat_) return;
    reportFormat_ = format;
    ConfigFile().WriteInteger(kKeyOvlReportFormat, format);
  }
  ApplyToQueue();
}

int DispatcherSettings::GetRxLine() const {
  std::lock_guard lock(lock_);
  return rxLine_;
}

void DispatcherSettings::SetRxLine(int line) {
  // Lines outside 0 to 99 are ignored.
  if (line < 0 || line > kMaxRxLine) return;
  {
    std::lock_guard lock(lock_);
    if (line == rxLine_) return;
    rxLine_ = line;
    ConfigFile().WriteInteger(kKeyOvlCsRxLine, line);
  }
  ApplyToQueue();
}

int DispatcherSettings::GetHistorySave() const {
  std::lock_guard lock(lock_);
  return historySave_;
}

void DispatcherSettings::SetHistorySave(int value) {
  if (value < 0 || value > 2) return;
  // A request for 0 is stored as 1, so this setter never stores 0, though Load accepts 0 from the
  // file.
  if (value == 0) value = 1;
  {
    std::lock_guard lock(lock_);
    if (value == historySave_) return;
    historySave_ = value;
    ConfigFile().WriteInteger(kKeyAlarmHistorySave, value);
  }
  ApplyToQueue();
}

bool DispatcherSettings::GetAutomationOn() const {
  std::lock_guard lock(lock_);
  return automationOn_;
}

bool DispatcherSettings::StoreAutomationOn(bool on) {
  std::lock_guard lock(lock_);
  // Returns false and writes nothing when the value is unchanged.
  if (on == automationOn_) return false;
  automationOn_ = on;
  ConfigFile().WriteInteger(kKeyOvlCsAuto, on ? 1 : 0);
  return true;
}

int DispatcherSettings::GetAutomationMode() const {
  std::lock_guard lock(lock_);
  return automationMode_;
}

// Writes the file even for an unchanged mode and checks no range. A mode of none leaves the last
// mode as it was.
void DispatcherSettings::StoreAutomationMode(int mode) {
  std::lock_guard lock(lock_);
  automationMode_ = mode;
  if (mode != kAutomationNone) lastAutomationMode_ = mode;
  ConfigFile().WriteInteger(kKeyOvlCsFormat, mode);
}

int DispatcherSettings::GetLastAutomationMode() const {
  std::lock_guard lock(lock_);
  return lastAutomationMode_;
}

int DispatcherSettings::GetAutoAckMode() const {
  std::lock_guard lock(lock_);
  return autoAckMode_;
}

int DispatcherSettings::GetAckTimeoutMs() const {
  // A positive override from the constructor wins, without taking the lock.
  if (ackTimeoutOverrideMs_ > 0) return ackTimeoutOverrideMs_;
  std::lock_guard lock(lock_);
  return ackTimeoutMs_;
}

int DispatcherSettings::GetStartupWait() const {
  std::lock_guard lock(lock_);
  return startupWait_;
}

int DispatcherSettings::GetAlarmSaveTicks() const {
  std::lock_guard lock(lock_);
  return alarmSaveTicks_;
}

void DispatcherSettings::SaveMonitorPort(std::uint16_t port) {
  ConfigFile config;
  // The file is written only when the port differs from the stored value, or from the default when
  // none is stored.
  if (config.ReadShort(kKeyMonitorPort, kDefaultMonitorPort) != port) {
    config.WriteInteger(kKeyMonitorPort, port);
  }
}
