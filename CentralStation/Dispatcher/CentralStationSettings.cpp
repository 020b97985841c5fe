/*
 * Keeps the dispatcher's settings in the station under settingsLock_. LoadConfig reads each value
 * from the configuration file, uses the default when a value is out of range, and then pushes the
 * line settings into the alarm queue. Each setter takes the lock, returns at once when the value
 * is unchanged, and writes the new value back to the file. Setters for the values the queue uses
 * then call ApplyQueueSettings after the lock is released. Getters copy a field under the lock,
 * and Identity prefers the network service's settings whenever that link exists.
 */
#include "CentralStation/Automation/SerialAutomationPort.h"
#include "CentralStation/Dispatcher/CentralStation.h"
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

// An out-of-range value falls back to the default, not to the nearer bound: with 300 to 115200, a
// stored 200000 reads as the default baud rate, not 115200. The default itself is not checked
// against the range.
int ReadRange(const ConfigFile& config, const char* key, int def, int low, int high) {
  const int value = config.ReadInteger(key, def);
  return (value < low || value > high) ? def : value;
}

// The service and monitor mode have nobody to take over by hand.
bool FailToManualAllowed() { return RunMode != 0 && !gMonitorMode; }

// Supervisor mode and enterprise mode 2 force receive mode 0, both at load and in SetReceiveMode.
bool ReceiveModeAllowed() { return SupervisorFlag == 0 && EnterpriseMode != 2; }

}  // namespace

// Every field is filled inside one locked block. The link state and the queue settings are handled
// after that block, because ApplyQueueSettings and Identity take settingsLock_ themselves.
void CentralStation::LoadConfig() {
  ConfigFile config;
  {
    std::lock_guard lock(settingsLock_);
    receiveMode_ = ReceiveModeAllowed()
                       ? ReadRange(config, kKeyOvlCsReceiveMode, kDefaultOvlCsReceiveMode, 0, 2)
                       : 0;
    failToManual_ = FailToManualAllowed() &&
                    ReadRange(config, kKeyOvlCsFailMan, kDefaultOvlCsFailMan, 0, 1) == 1;
    vpn_ = EnterpriseMode != 2 && ReadRange(config, kKeyOvlCsVpn, kDefaultOvlCsVpn, 0, 1) == 1;
    rxLine_ = config.ReadInteger(kKeyOvlCsRxLine, kDefaultOvlCsRxLine);
    // Unlike the other keys, an out-of-range receiver line is also written back to the file as the
    // default.
    if (rxLine_ < 0 || rxLine_ > kMaxRxLine) {
      rxLine_ = kDefaultOvlCsRxLine;
      config.WriteInteger(kKeyOvlCsRxLine, rxLine_);
    }
    autoAckMode_ = ReadRange(config, kKeyAutoAckMode, kDefaultAutoAckMode, 0, 1);
    // Enterprise mode 2 always uses report format 2 and ignores the stored key.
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
    // lastAutomationMode_ keeps the last mode other than none, which RestoreAutomationMode goes
    // back to. A loaded none leaves it unchanged.
    if (automationMode_ != kAutomationNone) lastAutomationMode_ = automationMode_;
    historySave_ = ReadRange(config, kKeyAlarmHistorySave, kDefaultAlarmHistorySave, 0, 2);
    startupWaitLeft_ = ReadRange(config, kKeyStartupWait, kDefaultStartupWait, 0, kMaxStartupWait);
    const int savePeriod =
        ReadRange(config, kKeyAlarmSavePeriod, kDefaultAlarmSavePeriod, 1, kMaxAlarmSavePeriod);
    // Rounds the save period up to whole two-second ticks: 5 seconds gives (5 + 1) / 2 = 3 ticks,
    // and 86400 gives 43200.
    alarmSaveTicks_ = (savePeriod + kTickSeconds - 1) / kTickSeconds;
    const int seconds = config.ReadInteger(kKeyQaTimeout, kDefaultQaTimeout);
    // A zero or negative timeout in the file gives the default number of seconds. The result is
    // kept in milliseconds, so 30 becomes 30000.
    ackTimeoutMs_ = (seconds > 0 ? seconds : kDefaultQaTimeout) * 1000;
    identity_ = ReadReceiverIdentity(config);
  }
  // After a load the link is marked to be reopened, which the next session tick acts on.
  netIPState_.store(kNetIPReopen);
  ApplyQueueSettings();
}

// The queue formats new records and numbers receiver lines with these.
void CentralStation::ApplyQueueSettings() {
  // Without a queue the settings stay in the fields only.
  if (queue_ == nullptr) return;
  AlarmLineSettings lines;
  RxLineConfig rxLine;
  // The CSID is read before the lock, because Identity takes settingsLock_ itself when the link is
  // absent.
  const std::uint16_t primaryCsid = Identity().csid;
  {
    std::lock_guard lock(settingsLock_);
    lines = AlarmLineSettings{reportFormat_, historySave_};
    // VPN ranges count only outside supervisor mode.
    rxLine = RxLineConfig{rxLine_, SupervisorFlag == 0 && vpn_, primaryCsid};
  }
  queue_->ResetLevel();
  queue_->SetLineSettings(lines);
  queue_->SetRxLineConfig(rxLine);
}

ReceiverIdentity CentralStation::Identity() const {
  // When the network service's link object exists, its identity wins over the one read from the
  // file.
  if (const OrvalinkCS* link = gpOrvalinkCS.Get(); link != nullptr) return link->Settings().Identity();
  std::lock_guard lock(settingsLock_);
  return identity_;
}

int CentralStation::GetReceiveMode() const {
  std::lock_guard lock(settingsLock_);
  return receiveMode_;
}

void CentralStation::SetReceiveMode(int mode) {
  if (!ReceiveModeAllowed()) mode = 0;
  std::lock_guard lock(settingsLock_);
  // An unchanged value writes nothing to the file.
  if (mode == receiveMode_) return;
  receiveMode_ = mode;
  ConfigFile().WriteInteger(kKeyOvlCsReceiveMode, mode);
}

int CentralStation::GetBaudRate() const {
  std::lock_guard lock(settingsLock_);
  return baudRate_;
}

void CentralStation::SetBaudRate(int baud) {
  {
    std::lock_guard lock(settingsLock_);
    if (baud == baudRate_) return;
    baudRate_ = baud;
    ConfigFile().WriteInteger(kKeyOvlCsBaud, baud);
  }
  // The rate is stored either way. The serial port is reopened only outside monitor mode, in
  // serial automation mode, and while the station is started.
  if (monitor_ || GetAutomationMode() != kAutomationSerial || !started_.load()) return;
  CloseSerialPort();
  // OpenSerialPort returns 0 on success, and the outcome goes to portStatus_.
  const bool opened = OpenSerialPort(baud, GetCommPort(), events_[kAutomationRxEvent]) == 0;
  portStatus_.store(opened ? kPortOpened : kPortFailed);
}

int CentralStation::GetCommPort() const {
  std::lock_guard lock(settingsLock_);
  return commPort_;
}

bool CentralStation::GetFailToManual() const {
  std::lock_guard lock(settingsLock_);
  return failToManual_;
}

void CentralStation::SetFailToManual(bool on) {
  // Where failing to manual is not allowed, any request becomes off.
  if (!FailToManualAllowed()) on = false;
  std::lock_guard lock(settingsLock_);
  if (on == failToManual_) return;
  failToManual_ = on;
  ConfigFile().WriteInteger(kKeyOvlCsFailMan, on ? 1 : 0);
}

bool CentralStation::GetVPN() const {
  std::lock_guard lock(settingsLock_);
  return vpn_;
}

void CentralStation::SetVPN(bool on) {
  {
    std::lock_guard lock(settingsLock_);
    if (on == vpn_) return;
    vpn_ = on;
    ConfigFile().WriteInteger(kKeyOvlCsVpn, on ? 1 : 0);
  }
  // Called outside the lock, because ApplyQueueSettings locks settingsLock_ itself.
  ApplyQueueSettings();
}

int CentralStation::GetReportFormat() const {
  std::lock_guard lock(settingsLock_);
  return reportFormat_;
}

void CentralStation::SetReportFormat(int format) {
  if (format < 0 || format > 2) return;
  {
    std::lock_guard lock(settingsLock_);
    if (format == reportFormat_) return;
    reportFormat_ = format;
    ConfigFile().WriteInteger(kKeyOvlReportFormat, format);
  }
  ApplyQueueSettings();
}

int CentralStation::GetRxLine() const {
  std::lock_guard lock(settingsLock_);
  return rxLine_;
}

void CentralStation::SetRxLine(int line) {
  if (line < 0 || line > kMaxRxLine) return;
  {
    std::lock_guard lock(settingsLock_);
    if (line == rxLine_) return;
    rxLine_ = line;
    ConfigFile().WriteInteger(kKeyOvlCsRxLine, line);
  }
  ApplyQueueSettings();
}

int CentralStation::GetHistorySave() const {
  std::lock_guard lock(settingsLock_);
  return historySave_;
}

void CentralStation::SetHistorySave(int value) {
  if (value < 0 || value > 2) return;
  // A request for 0 is stored as 1, so this setter never stores 0. LoadConfig still accepts 0 from
  // the file.
  if (value == 0) value = 1;
  {
    std::lock_guard lock(settingsLock_);
    if (value == historySave_) return;
    historySave_ = value;
    ConfigFile().WriteInteger(kKeyAlarmHistorySave, value);
  }
  ApplyQueueSettings();
}

bool CentralStation::GetAutomationOn() const {
  std::lock_guard lock(settingsLock_);
  return automationOn_;
}

void CentralStation::SetAutomationOn(bool on) {
  {
    std::lock_guard lock(settingsLock_);
    if (on == automationOn_) return;
    automationOn_ = on;
    ConfigFile().WriteInteger(kKeyOvlCsAuto, on ? 1 : 0);
  }
  // Each real change raises the automation or manual event. An unchanged value raises neither.
  RaiseOwnEvent(on ? kEventAutomationModeSet : kEventManualModeSet, false);
}

int CentralStation::GetAutomationMode() const {
  std::lock_guard lock(settingsLock_);
  return automationMode_;
}

void CentralStation::SetAutomationMode(int mode) {
  // Out-of-range modes and the current mode are ignored. A started station is stopped before the
  // change and started again after it.
  if (mode < 0 || mode > 2 || mode == GetAutomationMode()) return;
  const bool wasStarted = started_.load();
  if (wasStarted) Stop();
  {
    std::lock_guard lock(settingsLock_);
    automationMode_ = mode;
    if (mode != kAutomationNone) lastAutomationMode_ = mode;
    ConfigFile().WriteInteger(kKeyOvlCsFormat, mode);
  }
  // Automation is switched on only for IP and serial. Any other mode turns it off, and
  // SetAutomationOn raises the matching event.
  SetAutomationOn(mode == kAutomationIP || mode == kAutomationSerial);
  if (wasStarted) Start(true);
}

void CentralStation::RestoreAutomationMode() {
  // Goes back to the last mode other than none. SetAutomationMode does nothing if that is already
  // the current mode.
  int last = kAutomationIP;
  {
    std::lock_guard lock(settingsLock_);
    last = lastAutomationMode_;
  }
  SetAutomationMode(last);
}

int CentralStation::GetAutoAckMode() const {
  std::lock_guard lock(settingsLock_);
  return autoAckMode_;
}

int CentralStation::GetAckTimeoutMs() const {
  // A positive timing override wins over the configured timeout, without taking the lock.
  if (timing_.ackTimeoutMs > 0) return timing_.ackTimeoutMs;
  std::lock_guard lock(settingsLock_);
  return ackTimeoutMs_;
}

void CentralStation::SaveMonitorPort(std::uint16_t port) {
  ConfigFile config;
  // The file is written only when the port differs from what ReadShort returns, that is, the
  // stored value or else the default.
  if (config.ReadShort(kKeyMonitorPort, kDefaultMonitorPort) != port) {
    config.WriteInteger(kKeyMonitorPort, port);
  }
}
