/*
 * Builds the console's sheets over port objects held as members and hands them out by tab index.
 * The constructor passes member ports by reference into each sheet. This works because the ports
 * are declared, and so constructed, before the sheet pointers. The command ports, install keys and
 * engine commands are themselves built from the host. The three Tools windows are created on first
 * access and kept for the object's life.
 */
#include "console/ConsoleSheets.h"

#include "CentralStation/Receiver/EngineSettings.h"
#include "console/Rights.h"

// DirectMode == 1 is evaluated once here, as a flag for the network-service and install sheets.
ConsoleSheets::ConsoleSheets(SheetHost& host)
    : host_(host),
      commandPorts_(host),
      installKeys_(host),
      engineCommands_(host),
      accounts_(std::make_unique<SheetAccountManagement>(host, accountsData_, accountsEngine_, commandPorts_,
                                                         codeURLs_, installKeys_)),
      automation_(std::make_unique<SheetAutomation>(host, automationSettings_, engineCommands_, EnterpriseMode)),
      orvalink_(std::make_unique<SheetOrvalink>(host, orvalinkSettings_, engineCommands_, DirectMode == 1,
                                                EnterpriseMode)),
      install_(std::make_unique<SheetInstall>(host, installSettings_, installKeys_, engineCommands_,
                                              DirectMode == 1)),
      network_(std::make_unique<SheetNetwork>(host, networkSettings_, engineCommands_)),
      commandQueue_(std::make_unique<SheetCommandQueue>(host, queues_)),
      qos_(std::make_unique<SheetQOS>(queues_)) {}

ConsoleSheets::~ConsoleSheets() = default;

void ConsoleSheets::Retranslate(int shownSheet) {
  accounts_->Retranslate();
  for (QAbstractItemModel* grid : {static_cast<QAbstractItemModel*>(commandQueue_->Model()),
                                   static_cast<QAbstractItemModel*>(qos_->Model())}) {
    // Signals that every horizontal heading changed, from column 0 to the last, so the views fetch
    // the headings again in the new language.
    grid->headerDataChanged(Qt::Horizontal, 0, grid->columnCount() - 1);
  }
  automation_->ShowAutomationModeCaptions();
  automation_->FillSettingCombos();
  orvalink_->FillSettingCombos();
  if (shownSheet == kSheetOrvalink) orvalink_->ShowSheet();
  if (shownSheet == kSheetAutomation) automation_->LoadAutomationSheet();
}

QWidget* ConsoleSheets::Page(int index) const {
  switch (index) {
    case kSheetAccountManagement: return accounts_.get();
    case kSheetAutomation: return automation_.get();
    case kSheetOrvalink: return orvalink_.get();
    case kSheetInstall: return install_.get();
    case kSheetNetwork: return network_.get();
    case kSheetCommandQueue: return commandQueue_.get();
    case kSheetQOS: return qos_.get();
    default: return nullptr;
  }
}

TfrmTrace& ConsoleSheets::Trace() {
  // Created on the first call and kept, so each later call returns the same window.
  if (trace_ == nullptr) trace_ = std::make_unique<TfrmTrace>(host_, traceEngine_);
  return *trace_;
}

TfrmNetTrace& ConsoleSheets::NetTrace() {
  if (netTrace_ == nullptr) netTrace_ = std::make_unique<TfrmNetTrace>(netDiagnostics_);
  return *netTrace_;
}

TfrmAutoMetrics& ConsoleSheets::Metrics() {
  if (metricsWindow_ == nullptr) metricsWindow_ = std::make_unique<TfrmAutoMetrics>(host_, metrics_);
  return *metricsWindow_;
}
