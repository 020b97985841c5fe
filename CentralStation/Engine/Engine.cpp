#include "CentralStation/Engine/Engine.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CentralStation/Alarms/CIDLookup.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/StationHooks.h"
#include "CentralStation/Engine/EngineStatusLink.h"
#include "CentralStation/Engine/EngineTiming.h"
#include "CentralStation/Engine/PortInUse.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/PcsControlServer.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "CentralStation/Receiver/RegSite.h"
#include "CentralStation/Receiver/StartCodes.h"
#include "CommonOVL/Proxy.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/DBConnectParams.h"
#include "data/DataOptions.h"
#include "data/DatabaseWaitNotice.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/InstallSettings.h"
#include "foundation/Language.h"
#include "foundation/MessageHelpers.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/Product.h"
#include "foundation/ProgramFolder.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"
#include "platform/Clock.h"
#include "platform/ListeningSocket.h"
#include "platform/Paths.h"
#include "platform/SharedOwner.h"
#include "platform/Sinks.h"
#include "platform/StoppableThread.h"

namespace {

// What the engine created and so must free. An object whose global was
// already set by someone else is used but not owned.
struct EngineObjects {
  std::unique_ptr<Product> product;
  std::unique_ptr<ConfigMgmt> configMgmt;
  std::unique_ptr<clsTrace> trace;
  std::unique_ptr<Network> network;
  std::unique_ptr<ProxyProtocol> proxy;
  platform::SharedOwner<OrvalinkCS> orvalink;
  platform::SharedOwner<CentralStation> centralStation;
  std::unique_ptr<PCSProtocol> pcsProtocol;
  std::unique_ptr<PcsControlServer> controlServer;
  std::unique_ptr<platform::Event> configRefresh;
  std::unique_ptr<platform::Event> configRefreshOnly;
  InstallSettings install;  // the installation's key material and default passwords
  int startCode = 0;        // the code of the start that built the dispatcher
  std::string settingError;  // what ended that start, in place of its code's text; "" for none
};

// Serialises StartEngine, StopEngine, RestartEngine, RefreshEngineConfig and
// DeleteEngine, and guards gEngine and gEngineTiming. Recursive:
// RestartEngineForConfig holds it across the stop and restart it calls.
std::recursive_mutex gEngineMutex;
EngineObjects gEngine;
EngineTiming gEngineTiming;

void CreateProduct() {
  if (gpProduct != nullptr) return;
  gEngine.product = std::make_unique<Product>();
  gpProduct.Claim(gEngine.product.get());
}

void DeleteProduct() {
  if (gEngine.product == nullptr) return;
  gpProduct.Release(gEngine.product.get());
  gEngine.product.reset();
}

void CreateConfigMgmt() {
  if (gpConfigMgmt == nullptr) {
    gEngine.configMgmt = std::make_unique<ConfigMgmt>(IniNameForRole(SupervisorFlag));
  }
  if (gpConfigMgmt != nullptr) gpConfigMgmt->SetStore(&PData::ConfigFileStore());
}

void CreateTrace() {
  if (gpTrace == nullptr) gEngine.trace = std::make_unique<clsTrace>();
}

void CreateNetwork() {
  if (gpNetwork == nullptr) gEngine.network = std::make_unique<Network>();
}

void DeleteNetwork() { gEngine.network.reset(); }

// The dispatcher: the monitor form (settings only) in monitor mode, else
// started with its queue, tick and automation output.
void CreateCentralStation() {
  if (gpCentralStation != nullptr) return;
  if (gMonitorMode) {
    gEngine.centralStation = CentralStation::MakeMonitor();
  } else {
    gEngine.centralStation = CentralStation::Make(gEngineTiming.station);
  }
}

void DeleteCentralStation() { gEngine.centralStation.reset(); }

// The redirector proxy, on the installation's proxy key; it reads the
// redirector settings once, here.
void CreateProxy() {
  if (gpProxyProtocol != nullptr) return;
  gEngine.proxy = std::make_unique<ProxyProtocol>(gEngine.install.proxyKey);
  gpProxyProtocol.Claim(gEngine.proxy.get());
}

void DeleteProxy() {
  if (gEngine.proxy == nullptr) return;
  gpProxyProtocol.Release(gEngine.proxy.get());
  gEngine.proxy.reset();
}

// The request link to the network service: settings only in monitor mode
// and in the supervisor build, else running.
void CreateOrvalinkCS() {
  if (gpOrvalinkCS != nullptr) return;
  if (gMonitorMode || SupervisorFlag == 1) {
    gEngine.orvalink = platform::SharedOwner<OrvalinkCS>(std::make_shared<OrvalinkCS>(1));
  } else {
    gEngine.orvalink = OrvalinkCS::Make(gEngineTiming.link);
  }
}

void DeleteOrvalinkCS() { gEngine.orvalink.reset(); }

// What the request link asks of the dispatcher, read through its slot at
// each call (the link is made before the dispatcher and freed after it).
void WireNetworkService() {
  if (gEngine.orvalink == nullptr) return;
  // The link thread may outlive the station (a stop can give it up): it
  // asks through a reference that does not keep the station.
  const CentralStation* current = gpCentralStation.Get();
  const std::weak_ptr<const CentralStation> station =
      current != nullptr ? current->weak_from_this() : std::weak_ptr<const CentralStation>();
  OrvalinkHooks hooks;
  hooks.netIPState = [station] {
    const std::shared_ptr<const CentralStation> held = station.lock();
    return held != nullptr ? held->Session().GetCSNetIPState() : kNetIPReopen;
  };
  hooks.vpn = [station] {
    const std::shared_ptr<const CentralStation> held = station.lock();
    return held != nullptr && held->Settings().GetVPN();
  };
  hooks.registerResult = [](int result) { NotifyHostRegisterResult(result); };
  gEngine.orvalink->SetHooks(std::move(hooks));
}

// Why the communicator listener did not start, from StartListenService's
// result.
std::string ListenFailure(int result) {
  if (result == kStartPortConflict) return "port in use";
  if (result > 0) return std::strerror(result);
  return "no listener could be started";
}

// The start code of the communicator listener's last start: 0 when it
// listens; for a listening address that is no address, kStartConfigFile
// with the setting and its value in gEngine.settingError; else
// kStartPortConflict, after a service text naming the address and the
// reason, and for a port that another program holds, that program (as far
// as this account can see) in gEngine.settingError. A receiver that no
// communicator can reach must not report itself up, at a start or a restart
// alike.
int ListenStartCode(const PCSProtocol& pcs) {
  const int result = pcs.StartResult();
  if (result == 0) return 0;
  const std::string listenIP = pcs.Settings().GetListeningIP();
  if (in_addr_t address = 0; !platform::ListenAddress(listenIP, &address)) {
    // The value is the operator's own text: only its printable characters
    // are shown.
    std::string shown;
    for (const char c : listenIP.substr(0, kSizePcsListenIp)) {
      shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    gEngine.settingError = std::string(kKeyPcsListenIp) + " \"" + shown +
                           "\" is not an IPv4 address (communicators cannot connect)";
    TracePrintf(0, "Engine: %s", gEngine.settingError.c_str());
    return kStartConfigFile;
  }
  // The service text is cut to 70 characters: the address and the reason
  // come first.
  char text[160];
  std::snprintf(text, sizeof text, "Not listening on TCP %.15s:%d: %s", listenIP.c_str(),
                pcs.Settings().GetListenPort(), ListenFailure(result).c_str());
  TracePrintf(0, "Engine: no communicator can connect. %s", text);
  DisplayTimedMessageW(u"PCS", ToUtf16(text).c_str());
  if (result == kStartPortConflict) {
    const int port = pcs.Settings().GetListenPort();
    gEngine.settingError = PortInUseText(port, platform::PortHolders(port));
    TracePrintf(0, "Engine: %s", gEngine.settingError.c_str());
  }
  return kStartPortConflict;
}

// The communicator endpoint: passive (settings only) in monitor mode and in
// the supervisor build, else with its listeners running and asking the
// dispatcher. Returns ListenStartCode of the engine form.
int CreatePCSProtocol() {
  if (PCSProtocol::Instance() != nullptr) return 0;
  if (gMonitorMode || SupervisorFlag == 1) {
    gEngine.pcsProtocol = std::make_unique<PCSProtocol>(1);
    return 0;
  }
  if (gpCentralStation != nullptr) {
    gEngine.pcsProtocol = std::make_unique<PCSProtocol>(MakeDispatcherHooks(*gpCentralStation));
  } else {
    gEngine.pcsProtocol = std::make_unique<PCSProtocol>();
  }
  return ListenStartCode(*gEngine.pcsProtocol);
}

// A control server that could not listen (a second receiver on this
// machine holds its port) leaves the engine running without it; the
// service text says so, with the address and the reason.
void ReportControlServerStart(const PcsControlServer& server) {
  const int result = server.StartResult();
  if (server.IsPassive() || result == 0) return;
  char text[160];
  std::snprintf(text, sizeof text, "Control server not listening on TCP %.15s:%d: %s",
                server.GetIP().c_str(), server.GetPort(), ListenFailure(result).c_str());
  TracePrintf(0, "Engine: %s", text);
  DisplayTimedMessageW(u"CTLSVR", ToUtf16(text).c_str());
}

// The control server: passive (settings only) where the communicator
// endpoint is.
void CreateControlServer() {
  if (PcsControlServer::Instance() != nullptr) return;
  gEngine.controlServer = std::make_unique<PcsControlServer>(gMonitorMode || SupervisorFlag == 1);
  ReportControlServerStart(*gEngine.controlServer);
}

// The receive mode of the ini file; direct modes take no network-service
// session.
void ApplyReceiveMode() {
  if (gpCentralStation == nullptr) return;
  ConfigFile config;
  gpCentralStation->Settings().SetReceiveMode(
      config.ReadInteger(kKeyOvlCsReceiveMode, kDefaultOvlCsReceiveMode));
  if (DirectMode == 0) return;
  gpCentralStation->Settings().SetReceiveMode(0);
  if (gpOrvalinkCS != nullptr) gpOrvalinkCS->Settings().SetRegistered(0);
}

// Registers this receiver's site under its network-service identity. A
// start code for an account held elsewhere or a failed database. A site
// row of this receiver's MAC that holds another account is left as it is
// (it may be another receiver's on this machine), and `refusal` then names
// both accounts. A database whose commits wait (on a synchronous standby
// that is gone) holds the start here: that wait is named.
int RegisterOwnSite(std::string* refusal = nullptr) {
  if (gpCentralStation == nullptr) return 0;
  const ReceiverIdentity id = gpCentralStation->Settings().Identity();
  const DatabaseWaitNotice notice("Engine: The registration of this receiver's site",
                                  std::chrono::milliseconds(gEngineTiming.siteWaitNamedMs));
  const int result = RegSite(id.city, id.csid, id.account, id.receiverNumber, id.groupNumber,
                             SiteAccountChange::kRefuse, refusal);
  if (result == kRegSiteAccountInUse) return kStartAccountInUse;
  if (result == kRegSiteDatabaseFailure) return kStartDatabase;
  return 0;
}

void DeletePCSProtocol() { gEngine.pcsProtocol.reset(); }

// The engine-mode checks before the engine objects are built: the receiver
// needs a static address (unless overridden), and the firewall must let the
// program through; a firewall failure replaces the address code.
int CheckHostNetwork() {
  int code = 0;
  if (SupervisorFlag == 0 && gpNetwork->IsDHCPEnabled() && !HiddenOverride) code = kStartDHCP;
  if (!gpNetwork->AuthorizeInFirewall(platform::ProgramPath(), ApplicationTitle)) {
    code = kStartFirewall;
  }
  return code;
}

// The ini file, the trace and the logs live in the program folder; one the
// engine cannot read and write there would leave it running on defaults
// without them, so it ends the start with the folder and the reason in the
// service text. The trace is not told: its file lies in that folder.
bool ProgramFolderUsable() {
  const std::string folder = platform::HomeDir();
  const int code = CheckProgramFolder(folder);
  if (code == kFolderUsable) return true;
  platform::PostServiceText(ProgramFolderErrorText(code, folder), true);
  return false;
}

// An ini file that is there but cannot be read would leave the engine on
// every default (another account, other ports) without a word, so it ends
// the start, naming the file, as an unusable program folder does.
bool SettingsFileReadable() {
  const std::string problem = SettingsFileProblem(ConfigFile::GetIniPath());
  if (problem.empty()) return true;
  platform::PostServiceText(problem, true);
  return false;
}

// Reads the installation file and hands its key material to the ciphers.
// Without it no communicator message could be deciphered, so a missing or
// malformed file ends the start with its path in the service text.
bool LoadInstallation() {
  const InstallSettingsStatus status = ReadInstallSettings(gEngine.install);
  if (status.ok()) {
    SetCipherKeyMaterial(gEngine.install);
    return true;
  }
  const std::string text = InstallSettingsErrorText(status, InstallSettingsPath());
  TracePrintf(0, "Engine: %s", text.c_str());
  platform::PostServiceText(text, true);
  return false;
}

// An installation file that others may open is still taken (the receiver
// cannot run without it), but named in a warning to the trace and the
// service text. Called once the trace's switches are read.
void WarnOfOpenInstallation() {
  const std::string warning = InstallSettingsAccessWarning(InstallSettingsPath());
  if (warning.empty()) return;
  TracePrintf(0, "Engine: %s", warning.c_str());
  platform::PostServiceText(warning, false);
}

// Writes the installation's key fragment into the working key table, except
// in direct mode 1, which uses no working table.
void ApplyKeyFragment() {
  if (DirectMode == 1) return;
  const std::string& fragment = gEngine.install.keyFragment;
  SetKeyFragment(reinterpret_cast<const unsigned char*>(fragment.data()),
                 static_cast<int>(fragment.size()), kKeyFragmentOffset);
}

// Hands the engine-wide options the data layer follows to it.
void ApplyDataOptions() {
  SetDataOptions(DataOptions{SecureKeyMode, EnterpriseMode, DirectMode, LogDatabaseErrors});
}

bool DatabaseAnswers() {
  int connected = 0;
  return PData::TestConnect(connected) && connected == 1;
}

// Why the start's database test failed: the start code's whole text and the
// database's reason for it ("SQLSTATE: message", the driver's whole first
// diagnostic on one line), as the database tester names a reason.
std::string DatabaseStartError() {
  const std::string text = StartCodeText(kStartDatabase);
  const std::shared_ptr<QueryMaker> queryMaker = PData::GetQueryMaker();
  const std::string reason = queryMaker != nullptr ? queryMaker->LastFailure() : "";
  return reason.empty() ? text : text + ": " + reason;
}

void CreateConfigRefreshEvents() {
  if (gEngine.configRefresh == nullptr) {
    gEngine.configRefresh = std::make_unique<platform::Event>(true, false);
    gEngine.configRefreshOnly = std::make_unique<platform::Event>(true, false);
    ConfigRefreshEvent = gEngine.configRefresh.get();
    ConfigRefreshOnlyEvent = gEngine.configRefreshOnly.get();
  }
}

void DeleteConfigRefreshEvents() {
  ConfigRefreshEvent = nullptr;
  ConfigRefreshOnlyEvent = nullptr;
  gEngine.configRefresh.reset();
  gEngine.configRefreshOnly.reset();
}

std::int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             platform::SystemClock().Now().time_since_epoch())
      .count();
}

// Whether anything the engine creates is there (a start, also a failed
// one, made it and no delete has freed it yet). The trace is not counted:
// a delete keeps it while a worker a stop gave up still runs (ReleaseTraceWhenUnused).
// Requires gEngineMutex.
bool EngineBuilt() {
  return gEngine.product != nullptr || gEngine.configMgmt != nullptr ||
         gEngine.centralStation != nullptr;
}

// A worker that a stop gave up may still write to the trace as it ends:
// the trace stays until a delete, or the exit, finds none of them running.
// Requires gEngineMutex.
void ReleaseTraceWhenUnused() {
  if (platform::StoppableThread::GivenUpRunning() == 0) gEngine.trace.reset();
}

// Run by exit() when the engine is still built (a host that ends without
// its own delete: the toolkit's exit when its display has gone, an exit on
// any other path): the engine is stopped and deleted once, while every
// object it uses is still there. Left to itself, the engine would go with
// the static objects, in whatever order they fall, after some of those it
// uses.
void DeleteEngineAtExit() {
  {
    std::lock_guard lock(gEngineMutex);
    if (!EngineBuilt()) {
      ReleaseTraceWhenUnused();
      return;
    }
  }
  TracePrintf(0, "Engine: the process exits with the engine built");
  DeleteEngine();
}

// Registers DeleteEngineAtExit once in the process, when it goes.
class ExitDeleteRegistration {
 public:
  ExitDeleteRegistration() = default;
  ~ExitDeleteRegistration() {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(DeleteEngineAtExit); });
  }
  ExitDeleteRegistration(const ExitDeleteRegistration&) = delete;
  ExitDeleteRegistration& operator=(const ExitDeleteRegistration&) = delete;
};

}  // namespace

std::string StartSettingError() {
  std::lock_guard lock(gEngineMutex);
  return gEngine.settingError;
}

int StartWinsock() {
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

int StartEngine() {
  std::lock_guard lock(gEngineMutex);
  // Registered as the start ends, whatever it returns: the exit handler
  // runs before the static objects made until then are destroyed.
  const ExitDeleteRegistration registerAtExit;
  // A built engine is left as it is: the engine-wide settings are written
  // only while no engine thread runs.
  if (gEngine.centralStation != nullptr) return gEngine.startCode;
  gEngine.settingError.clear();
  CreateProduct();
  if (!ProgramFolderUsable()) return kStartConfigFile;
  CreateConfigMgmt();
  if (gpConfigMgmt == nullptr || !SettingsFileReadable()) return kStartConfigFile;
  ConfigFile config;
  if (RunMode != 0) gMonitorMode = config.ReadBool(kKeyMonitor, kDefaultMonitor);

  CreateTrace();
  SecureKeyMode = config.ReadBool(kKeySubSecure, kDefaultSubSecure);
  CreateConfigRefreshEvents();
  if (!LoadInstallation()) return kStartConfigFile;
  ConnectSVCStatusHandler(gEngine.install);
  GetDBLogin(DBDataSource, DBUserName, DBPassword);
  LogDatabaseErrors = config.ReadBool(kKeyLogDatabaseErrors, kDefaultLogDatabaseErrors);
  ApplyDataOptions();
  LanguageId = LoadLocaleId();
  ChangeLanguage(0, LanguageId);
  CreateNetwork();
  CreateCIDLookup();
  if (!DatabaseAnswers()) {
    gEngine.settingError = DatabaseStartError();
    return kStartDatabase;
  }

  ReadStartupOptions();
  WarnOfOpenInstallation();
  ApplyDataOptions();
  int code = StartWinsock();
  if (gMonitorMode) {
    CreateProxy();
    CreateOrvalinkCS();
    CreateCentralStation();
    CreatePCSProtocol();
    CreateControlServer();
    ApplyReceiveMode();
    ApplyKeyFragment();
    RegisterOwnSite();
  } else {
    if (code == 0) code = CheckHostNetwork();
    if (code == 0) {
      CreateProxy();
      CreateOrvalinkCS();
      CreateCentralStation();
      WireNetworkService();
      const int listen = CreatePCSProtocol();
      CreateControlServer();
      ApplyReceiveMode();
      ApplyKeyFragment();
      std::string refusal;
      const int site = RegisterOwnSite(&refusal);
      if (site != 0) code = site;
      if (site == kStartAccountInUse) gEngine.settingError = refusal;
      if (code == 0) code = listen;
    }
    gEngineStarted = true;
  }

  StartStatusMonitor(gEngine.install, code == 0);
  EngineStartTime = SecondsNow();
  // A start that ends with a code checks in nowhere: its host ends at once,
  // and a refused one's site row (SiteId) is another receiver's.
  if (!gMonitorMode && gpCentralStation != nullptr && code == 0) {
    gpCentralStation->Passes().StartSiteCheckinThread();
  }
  gEngine.startCode = code;
  TracePrintf(0, "Engine: started, code %d", code);
  return code;
}

void StopEngine() {
  std::lock_guard lock(gEngineMutex);
  if (gEngine.centralStation != nullptr) gEngine.centralStation->Stop();
  if (gEngine.pcsProtocol != nullptr) gEngine.pcsProtocol->Stop();
  if (gEngine.controlServer != nullptr) gEngine.controlServer->Stop();
  if (gEngine.orvalink != nullptr) gEngine.orvalink->StopLink();
  gEngineStarted = false;
}

int RestartEngine() {
  std::lock_guard lock(gEngineMutex);
  gEngine.settingError.clear();
  DeleteNetwork();
  CreateNetwork();
  // A thread the last stop gave up still runs in its call: its part
  // cannot start again, and the receiver must not run on without it.
  const bool linked = gEngine.orvalink == nullptr || gEngine.orvalink->StartLink();
  const bool dispatching = gEngine.centralStation == nullptr || gEngine.centralStation->Start(true);
  int code = 0;
  if (gEngine.pcsProtocol != nullptr && !gEngine.pcsProtocol->IsPassive()) {
    gEngine.pcsProtocol->Start();
    code = ListenStartCode(*gEngine.pcsProtocol);
  }
  if (code == 0 && !(linked && dispatching)) {
    code = kRestartIncomplete;
    gEngine.settingError =
        std::string("Restart incomplete: the last stop gave up ") +
        (linked        ? "the dispatcher thread, which is"
         : dispatching ? "the network-service link thread, which is"
                       : "the dispatcher and the network-service link threads, which are") +
        " still held in a call that has not returned";
    TracePrintf(0, "Engine: %s", gEngine.settingError.c_str());
  }
  if (gEngine.controlServer != nullptr) {
    gEngine.controlServer->Start();
    ReportControlServerStart(*gEngine.controlServer);
  }
  if (!gMonitorMode) gEngineStarted = true;
  if (gpConfigMgmt != nullptr) gpConfigMgmt->SaveConfigToDB(SiteId.load().value());
  NotifyHostConfigRefresh(kConfigRefreshReload);
  return code;
}

namespace {

// The end of an automation mode change: `dispatching` is what the
// station's SetAutomationMode returned (false: its start could not make
// the dispatcher thread again). Requires gEngineMutex.
int ReportAutomationModeChange(bool dispatching) {
  if (dispatching) return 0;
  gEngine.settingError =
      "Restart incomplete: the automation mode change's stop gave up the dispatcher thread, which "
      "is still held in a call that has not returned";
  TracePrintf(0, "Engine: %s", gEngine.settingError.c_str());
  NotifyHostRestartFailed(kRestartIncomplete);
  return kRestartIncomplete;
}

}  // namespace

int SetEngineAutomationMode(int mode) {
  std::lock_guard lock(gEngineMutex);
  CentralStation* station = gpCentralStation.Get();
  return station != nullptr ? ReportAutomationModeChange(station->SetAutomationMode(mode)) : 0;
}

int RestoreEngineAutomationMode() {
  std::lock_guard lock(gEngineMutex);
  CentralStation* station = gpCentralStation.Get();
  return station != nullptr ? ReportAutomationModeChange(station->RestoreAutomationMode()) : 0;
}

void UseEngineTiming(const EngineTiming& timing) {
  std::lock_guard lock(gEngineMutex);
  gEngineTiming = timing;
}

void ReconnectSVCStatusHandler() {
  std::lock_guard lock(gEngineMutex);
  if (gMonitorMode) ConnectSVCStatusHandler(gEngine.install);
}

void RefreshEngineConfig() {
  std::lock_guard lock(gEngineMutex);
  if (gEngine.centralStation != nullptr) gEngine.centralStation->LoadConfig();
  if (gEngine.pcsProtocol != nullptr) gEngine.pcsProtocol->LoadConfig();
  if (gEngine.controlServer != nullptr) gEngine.controlServer->LoadConfig();
  if (gEngine.orvalink != nullptr) gEngine.orvalink->Settings().Load();
  if (gpMASProtocol != nullptr) gpMASProtocol->LoadConfig();
}

void DeleteEngine() {
  StopStatusMonitor();
  std::lock_guard lock(gEngineMutex);
  const bool built = EngineBuilt();
  gEngineStarted = false;
  DeleteSVCStatusHandler();
  gEngine.controlServer.reset();
  // Every worker ends before an object it uses goes: the dispatcher's
  // passes read the listeners' settings, the listeners ask the dispatcher.
  if (gEngine.centralStation != nullptr) gEngine.centralStation->Stop();
  // The link thread asks the dispatcher for its state: it ends first.
  if (gEngine.orvalink != nullptr) gEngine.orvalink->StopLink();
  DeletePCSProtocol();
  DeleteCentralStation();
  DeleteStatusMonitor();
  DeleteOrvalinkCS();
  DeleteProxy();
  PData::DeleteQueryMaker();
  DeleteNetwork();
  DeleteCIDLookup();
  DeleteConfigRefreshEvents();
  FreeLanguageDll();
  gEngine.configMgmt.reset();
  DeleteProduct();
  if (built) TracePrintf(0, "Engine: deleted");
  ReleaseTraceWhenUnused();
}

void RestartEngineForConfig(int pauseMs) {
  std::lock_guard lock(gEngineMutex);
  StopEngine();
  std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  // The host did not order this restart, so it is told when it failed.
  if (const int code = RestartEngine(); code != 0) NotifyHostRestartFailed(code);
}
