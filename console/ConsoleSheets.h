#pragma once
#include <memory>

#include "console/Sheets/AccountsPorts.h"
#include "console/Sheets/AutomationSettings.h"
#include "console/Sheets/CodeURLStore.h"
#include "console/Sheets/CommandPorts.h"
#include "console/Sheets/EngineCommands.h"
#include "console/Sheets/InstallKey.h"
#include "console/Sheets/InstallSettings.h"
#include "console/Sheets/MetricsSource.h"
#include "console/Sheets/MetricsWindow.h"
#include "console/Sheets/NetTraceWindow.h"
#include "console/Sheets/NetworkSettings.h"
#include "console/Sheets/OrvalinkSettings.h"
#include "console/Sheets/QueuePorts.h"
#include "console/Sheets/SheetAccountManagement.h"
#include "console/Sheets/SheetAutomation.h"
#include "console/Sheets/SheetCommandQueue.h"
#include "console/Sheets/SheetInstall.h"
#include "console/Sheets/SheetNetwork.h"
#include "console/Sheets/SheetOrvalink.h"
#include "console/Sheets/SheetQOS.h"
#include "console/Sheets/TraceEngine.h"
#include "console/Sheets/TraceWindow.h"

class QWidget;

// The sheets and windows of the console's own library over their real
// ports (the engine's globals, the database, the status link through
// `host`). The ports are members declared before the widgets, so every
// widget goes before the ports it uses. The sheets are made at once and
// placed into the main window's tabs; deleting one takes it out of its tab.
// The Tools windows are top-level and made on first use. `host` must
// outlive it.
class ConsoleSheets {
 public:
  explicit ConsoleSheets(SheetHost& host);
  ~ConsoleSheets();
  ConsoleSheets(const ConsoleSheets&) = delete;
  ConsoleSheets& operator=(const ConsoleSheets&) = delete;

  // The sheet of tab `index` (Rights.h's SheetIndex), or null for the tabs
  // the main window builds itself.
  QWidget* Page(int index) const;

  // After a language change: the subscriber, command-queue and QOS grids'
  // headings, the account kinds, the automation mode captions and the
  // settings' choice lists in the new language; the automation or
  // network-service sheet loads again when it is `shownSheet`.
  void Retranslate(int shownSheet);

  SheetAccountManagement& Accounts() { return *accounts_; }
  SheetAutomation& Automation() { return *automation_; }
  SheetOrvalink& Orvalink() { return *orvalink_; }
  SheetInstall& Install() { return *install_; }
  SheetNetwork& Network() { return *network_; }
  SheetCommandQueue& CommandQueue() { return *commandQueue_; }
  EngineCommands& Commands() { return engineCommands_; }

  // The Tools windows, made on first call.
  TfrmTrace& Trace();
  TfrmNetTrace& NetTrace();
  TfrmAutoMetrics& Metrics();

 private:
  SheetHost& host_;
  PDataAccounts accountsData_;
  EngineAccounts accountsEngine_;
  EngineCommandPorts commandPorts_;
  NetworkCodeURLs codeURLs_;
  SiteInstallKeyStore installKeys_;
  HostEngineCommands engineCommands_;
  EngineAutomationSettings automationSettings_;
  EngineOrvalinkSettings orvalinkSettings_;
  EngineInstallSettings installSettings_;
  EngineNetworkSettings networkSettings_;
  DatabaseQueues queues_;
  EngineTrace traceEngine_;
  EngineNetDiagnostics netDiagnostics_;
  EngineMetrics metrics_;

  std::unique_ptr<SheetAccountManagement> accounts_;
  std::unique_ptr<SheetAutomation> automation_;
  std::unique_ptr<SheetOrvalink> orvalink_;
  std::unique_ptr<SheetInstall> install_;
  std::unique_ptr<SheetNetwork> network_;
  std::unique_ptr<SheetCommandQueue> commandQueue_;
  std::unique_ptr<SheetQOS> qos_;
  std::unique_ptr<TfrmTrace> trace_;
  std::unique_ptr<TfrmNetTrace> netTrace_;
  std::unique_ptr<TfrmAutoMetrics> metricsWindow_;
};
