/*
 * Builds and tears down the engine's process-wide objects, each created only when its global is
 * still unset and then owned by gEngine. StartEngine reads the ini switches in a fixed order and,
 * outside monitor mode, checks the host network. StopEngine, RestartEngine and DeleteEngine clear
 * or rebuild parts of it, all under gEngineMutex.
 */
#include "CentralStation/Engine.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>

#include "CentralStation/EngineSettings.h"
#include "CentralStation/StartCodes.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/ConfigMgmt.h"
#include "foundation/Language.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "foundation/Product.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

// Set by CreateConfigRefreshEvents and cleared by DeleteConfigRefreshEvents before the events are
// freed.
platform::Event* ConfigRefreshEvent = nullptr;
platform::Event* ConfigRefreshOnlyEvent = nullptr;

namespace {

// What the engine created and so must free. An object whose global was
// already set by someone else is used but not owned.
struct EngineObjects {
  std::unique_ptr<Product> product;
  std::unique_ptr<ConfigMgmt> configMgmt;
  std::unique_ptr<clsTrace> trace;
  std::unique_ptr<Network> network;
  std::unique_ptr<platform::Event> configRefresh;
  std::unique_ptr<platform::Event> configRefreshOnly;
};

// Serialises StartEngine, StopEngine, RestartEngine, RefreshEngineConfig and
// DeleteEngine, and guards gEngine.
std::mutex gEngineMutex;
EngineObjects gEngine;

void CreateProduct() {
  // A product set by someone else is left alone and not owned, so DeleteProduct frees only one
  // this function made.
  if (gpProduct != nullptr) return;
  gEngine.product = std::make_unique<Product>();
  gpProduct = gEngine.product.get();
}

void DeleteProduct() {
  if (gEngine.product == nullptr) return;
  gpProduct = nullptr;
  gEngine.product.reset();
}

void CreateConfigMgmt() {
  if (gpConfigMgmt == nullptr) {
    gEngine.configMgmt = std::make_unique<ConfigMgmt>(IniNameForRole(SupervisorFlag));
  }
}

void CreateTrace() {
  if (gpTrace == nullptr) gEngine.trace = std::make_unique<clsTrace>();
}

void CreateNetwork() {
  if (gpNetwork == nullptr) gEngine.network = std::make_unique<Network>();
}

void DeleteNetwork() { gEngine.network.reset(); }

// The engine-mode checks before the engine objects are built: the receiver
// needs a static address (unless overridden), and the firewall must let the
// program through; a firewall failure replaces the address code.
int CheckHostNetwork() {
  int code = 0;
  // A firewall failure below overwrites this code, so a DHCP host whose firewall also refuses
  // reports kStartFirewall. DHCP is checked only when SupervisorFlag is 0.
  if (SupervisorFlag == 0 && gpNetwork->IsDHCPEnabled() && !HiddenOverride) code = kStartDHCP;
  if (!gpNetwork->AuthorizeInFirewall(platform::ProgramPath(), ApplicationTitle)) {
    code = kStartFirewall;
  }
  return code;
}

void CreateConfigRefreshEvents() {
  // The configRefresh pointer guards both events, so a second start makes neither again.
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

}  // namespace

int StartWinsock() {
  // Ignoring SIGPIPE makes a write to a closed socket fail with an error instead of ending the
  // process; the result is always 0.
  std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

int StartEngine() {
  std::lock_guard lock(gEngineMutex);
  CreateProduct();
  CreateConfigMgmt();
  // Without a configuration manager the start ends before the trace, events or network are made.
  if (gpConfigMgmt == nullptr) return kStartConfigFile;
  ConfigFile config;
  // The monitor switch is read only when RunMode is non-zero; otherwise gMonitorMode keeps its
  // value.
  if (RunMode != 0) gMonitorMode = config.ReadBool(kKeyMonitor, kDefaultMonitor);

  CreateTrace();
  SecureKeyMode = config.ReadBool(kKeySubSecure, kDefaultSubSecure);
  CreateConfigRefreshEvents();
  LogDatabaseErrors = config.ReadBool(kKeyLogDatabaseErrors, kDefaultLogDatabaseErrors);
  LanguageId = LoadLocaleId();
  ChangeLanguage(0, LanguageId);
  CreateNetwork();

  ReadStartupOptions();
  int code = StartWinsock();
  // In monitor mode the host network is not checked and gEngineStarted is not set.
  if (!gMonitorMode) {
    if (code == 0) code = CheckHostNetwork();
    gEngineStarted = true;
  }

  EngineStartTime = SecondsNow();
  TracePrintf(0, "Engine: started, code %d", code);
  return code;
}

void StopEngine() {
  std::lock_guard lock(gEngineMutex);
  gEngineStarted = false;
}

void RestartEngine() {
  std::lock_guard lock(gEngineMutex);
  DeleteNetwork();
  CreateNetwork();
  if (!gMonitorMode) gEngineStarted = true;
  if (gpConfigMgmt != nullptr) gpConfigMgmt->SaveConfigToDB(SiteId);
}

void RefreshEngineConfig() {
  std::lock_guard lock(gEngineMutex);
}

void DeleteEngine() {
  std::lock_guard lock(gEngineMutex);
  // Parts go roughly in reverse of their creation, with the trace freed last. Objects whose
  // globals were set elsewhere are not owned here and stay.
  gEngineStarted = false;
  DeleteNetwork();
  DeleteConfigRefreshEvents();
  FreeLanguageDll();
  gEngine.configMgmt.reset();
  DeleteProduct();
  gEngine.trace.reset();
}
