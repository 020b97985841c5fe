/*
 * Links the engine's global objects to the status monitor and, in monitor mode, to the status
 * client. EngineStatusView answers the monitor's reads from gpCentralStation, gpMASProtocol and
 * the PCSProtocol instance, giving an empty result when an object is absent, and forwards the
 * monitor's requests to them. EngineNetworkLink does the same for the network-service link.
 * gStatusLink owns the view, the monitor and the handler; the monitor is built over a reference to
 * the view, so the view is made first and freed last.
 */
#include "CentralStation/Engine/EngineStatusLink.h"

#include <memory>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineEvents.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/ReceiverIdentity.h"
#include "CommonOVL/Proxy.h"
#include "CommonSVCMonComm/SVCStatusHandler.h"
#include "CommonSVCMonComm/StatusMonitor.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Network.h"
#include "foundation/Trace.h"

namespace {

// The site command TakeConfigDownload takes as a configuration download; any other command is left
// in place.
constexpr int kSiteCommandConfiguration = 6;
// Time-out, in seconds, given to the status client each time it is pointed at a new port.
constexpr int kClientTimeoutSeconds = 2;

// The network-service link's registration for the status monitor: the
// link of gpOrvalinkCS, which the view hands out only while it exists.
class EngineNetworkLink final : public StatusNetworkLink {
 public:
  // Every call fetches the link again, so a link freed between calls is never used; with no link,
  // registered and pending read 0, the result reads -1 and the setters do nothing.
  int GetRegistered() override { return Link() ? Link()->Settings().GetRegistered() : 0; }
  int GetRegPending() override { return Link() ? Link()->GetRegPending() : 0; }
  int GetRegResult() override { return Link() ? Link()->GetRegResult() : -1; }
  void SetRegResult(int result) override {
    if (Link()) Link()->SetRegResult(result);
  }
  void SetRegistered(int registered) override {
    if (Link()) Link()->Settings().SetRegistered(registered);
  }
  void SetPIN(int pin) override {
    // The PIN is narrowed to 16 bits: 70000 arrives as 4464.
    if (Link()) Link()->SetPIN(static_cast<std::uint16_t>(pin));
  }
  void SendRegistration() override {
    if (Link()) Link()->SendRegistration();
  }
  void SendTestAlarm() override {
    if (Link()) Link()->SendTestAlarm();
  }

 private:
  static OrvalinkCS* Link() { return gpOrvalinkCS.Get(); }
};

// What the status monitor reads and asks of this engine.
class EngineStatusView final : public StatusEngine {
 public:
  // The dispatcher's flags go out as 0 or 1; with no dispatcher the monitor gets no station status
  // at all.
  std::optional<StationStatus> Station() override {
    const CentralStation* station = gpCentralStation;
    if (station == nullptr) return std::nullopt;
    const DispatcherSettings& settings = station->Settings();
    return StationStatus{settings.GetAutomationOn() ? 1 : 0, settings.GetAutomationMode(),
                         station->AutomationReady() ? 1 : 0, settings.GetReceiveMode(),
                         station->Session().GetCSNetIPState(), settings.GetReportFormat(),
                         settings.GetAutoAckMode(), station->GetLoopCounter()};
  }
  std::optional<AutomationStatus> Automation() override {
    const MASProtocol* mas = gpMASProtocol;
    if (mas == nullptr) return std::nullopt;
    return AutomationStatus{mas->GetMASConnectStatus(), mas->GetMASConnectionIP()};
  }
  std::optional<ListenerStatus> Listeners() override {
    const PCSProtocol* pcs = PCSProtocol::Instance();
    if (pcs == nullptr) return std::nullopt;
    return ListenerStatus{pcs->GetOptionMask(), pcs->Settings().GetRecoveryMode()};
  }
  std::optional<int> SystemStatus() override { return PData::CurrentSystemStatus(); }
  std::uint32_t LastGoodIP() override { return GetLastGoodIP(); }
  bool EngineStarted() override { return gEngineStarted.load(); }
  // Reads and clears in one call: a configuration command is reported once, and a second call
  // without a new command returns false.
  bool TakeConfigDownload() override {
    CentralStation* station = gpCentralStation;
    if (station == nullptr || station->Passes().GetSiteCommand() != kSiteCommandConfiguration) return false;
    station->Passes().ClearSiteCommand();
    return true;
  }
  StatusNetworkLink* NetworkLink() override {
    // The link is handed out only while gpOrvalinkCS exists; its methods still check again on each
    // call.
    return gpOrvalinkCS != nullptr ? &networkLink_ : nullptr;
  }

  void SendAutomationTestAlarm() override {
    if (CentralStation* station = gpCentralStation) station->SendAutomationTestAlarm();
  }
  void SetRecoveryMode(bool on) override {
    if (PCSProtocol* pcs = PCSProtocol::Instance()) pcs->Settings().SetRecoveryMode(on);
  }
  void SetInstallCode(const std::string& code) override {
    if (PCSProtocol* pcs = PCSProtocol::Instance()) pcs->Settings().SetInstallCode(code.c_str());
  }
  void SubscriberStatusChange(const SubscriberStatusChangeRec& rec) override {
    if (CentralStation* station = gpCentralStation) station->GenSubscriberEventAlarm(rec);
  }
  void RestartEngine(int pauseMs) override { RestartEngineForConfig(pauseMs); }
  void ConfigChangeAlarm(bool withLink) override {
    // The configuration-only reload needs the network-service link; the
    // receiver and group numbers are read again from the ini file.
    if (gpNetwork == nullptr || gpCentralStation == nullptr) return;
    if (withLink && gpOrvalinkCS == nullptr) return;
    // Account, city and csid stay as the dispatcher holds them; only the receiver and group
    // numbers come from the ini file.
    ReceiverIdentity id = gpCentralStation->Settings().Identity();
    const ReceiverIdentity read = ReadReceiverIdentity(ConfigFile());
    id.receiverNumber = read.receiverNumber;
    id.groupNumber = read.groupNumber;
    const MACBytes mac = gpNetwork->GetAdapterMACBytes();
    GenEventAlarm(kEventInstallerChanged, id.account, id.city, id.csid, mac.data(),
                  kFlagsCommunicatorAlarm, id.receiverNumber, id.groupNumber);
  }

 private:
  EngineNetworkLink networkLink_;
};

// The status link's objects of this engine.
struct StatusLinkObjects {
  std::unique_ptr<EngineStatusView> view;
  std::unique_ptr<StatusMonitor> monitor;
  std::unique_ptr<SVCStatusHandler> handler;
  int appliedPort = 0;  // the port the handler was last pointed at; 0 none
};

// The one set of status-link objects in the process, shared by the start, stop, delete and connect
// calls below.
StatusLinkObjects gStatusLink;

}  // namespace

void StartStatusMonitor(const InstallSettings& install, bool serve) {
  if (gpStatusMonitor != nullptr) return;
  // The view is made before the monitor, which is built over a reference to it.
  gStatusLink.view = std::make_unique<EngineStatusView>();
  gStatusLink.monitor =
      std::make_unique<StatusMonitor>(*gStatusLink.view, install.statusLinkEntropy,
                                      ConfigRefreshEvent, ConfigRefreshOnlyEvent, gMonitorMode);
  // In monitor mode or after a failed start the monitor exists without a server, and the port key
  // is not written.
  if (gMonitorMode || !serve) return;
  if (gStatusLink.monitor->StartServer() != 0) {
    TracePrintf(0, "STATUSMON: status server not listening, error %d",
                gStatusLink.monitor->GetLastError());
    return;
  }
  // The port is written only after StartServer returned 0.
  ConfigFile().WriteInteger(kKeyMonitorPort, gStatusLink.monitor->GetPort());
}

void StopStatusMonitor() {
  // Stopping keeps the objects; DeleteStatusMonitor frees them.
  if (gStatusLink.monitor != nullptr) gStatusLink.monitor->Stop();
}

void DeleteStatusMonitor() {
  // The monitor goes first, since it holds a reference to the view.
  gStatusLink.monitor.reset();
  gStatusLink.view.reset();
}

void ConnectSVCStatusHandler(const InstallSettings& install) {
  if (!gMonitorMode) return;
  // A new client is made only when neither this file's nor the global one exists.
  if (gStatusLink.handler == nullptr && gpSVCStatusHandler == nullptr) {
    gStatusLink.handler = std::make_unique<SVCStatusHandler>(install.statusLinkEntropy);
  }
  SVCStatusHandler* handler = gpSVCStatusHandler;
  // With no global client, nothing is pointed or polled.
  if (handler == nullptr) return;
  const int port = ConfigFile().ReadShort(kKeyMonitorPort, kDefaultMonitorPort);
  // With appliedPort 0 and port 1971 read, the client is pointed at 1971; the next call that reads
  // 1971 only restarts a stopped poll. A port read as 0 matches the "none" value, so it never
  // takes this branch.
  if (port != gStatusLink.appliedPort) {
    gStatusLink.appliedPort = port;
    handler->SetTimeout(kClientTimeoutSeconds);
    // The poll stops before the host and port change and is not started again here; a later call
    // with the same port starts it.
    handler->StopPeriodicStatus();
    handler->SetHostPort(static_cast<std::uint16_t>(port));
    handler->SetHostIP("127.0.0.1");
  } else if (handler->PollStopped()) {
    // The poll is stopped before it is started again.
    handler->StopPeriodicStatus();
    handler->StartPeriodicStatus();
  }
}

void DeleteSVCStatusHandler() {
  gStatusLink.handler.reset();
  // Clearing the port makes the next connect point a new client, even at the same port.
  gStatusLink.appliedPort = 0;
}
