/*
 * Answers the console's questions about the engine from the engine's global objects. Every getter
 * checks that its object exists and otherwise gives 0, false or a default value, so the console
 * may ask before the engine exists or after it is gone. In monitor mode, the status inputs and the
 * system status come from the service's last status reply instead of the in-process objects. The
 * remaining calls pass straight through to the engine's own functions.
 */
#include "console/ConsoleEngine.h"

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Engine/Engine.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/NetService/OrvalinkCS.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVL/Proxy.h"
#include "CommonSVCMonComm/SVCStatusHandler.h"
#include "data/PData.h"

namespace {

// Looked up anew on every call; the getters below call it once for the null check and again for
// the value.
CentralStation* Station() { return gpCentralStation.Get(); }

ServiceStatus LastReply() {
  SVCStatusHandler* handler = gpSVCStatusHandler;
  // With no handler the result is a default-built status, so every field holds its default.
  return handler != nullptr ? handler->GetServiceStatus() : ServiceStatus{};
}

}  // namespace

bool LiveEngine::Monitor() const { return gMonitorMode; }

bool LiveEngine::ServiceConnected() const {
  // Read into a local so the check and the call see the same pointer.
  const SVCStatusHandler* handler = gpSVCStatusHandler;
  return handler != nullptr && handler->ServiceAnswered();
}

void LiveEngine::Reconnect() { ReconnectSVCStatusHandler(); }

bool LiveEngine::HasStation() const { return Station() != nullptr; }
bool LiveEngine::InManualMode() const { return Station() != nullptr && Station()->InManualMode(); }
// The result is an int rather than a bool: 1 only when the station exists and its setting is on,
// else 0.
int LiveEngine::AutomationOn() const { return Station() != nullptr && Station()->Settings().GetAutomationOn() ? 1 : 0; }
bool LiveEngine::AutomationReady() const { return Station() != nullptr && Station()->AutomationReady(); }
int LiveEngine::AutomationMode() const { return Station() != nullptr ? Station()->Settings().GetAutomationMode() : 0; }
int LiveEngine::AutoAckMode() const { return Station() != nullptr ? Station()->Settings().GetAutoAckMode() : 0; }
bool LiveEngine::FailToManual() const { return Station() != nullptr && Station()->Settings().GetFailToManual(); }

void LiveEngine::SetAutomationMode(int mode) { SetEngineAutomationMode(mode); }

void LiveEngine::RestoreAutomationMode() { RestoreEngineAutomationMode(); }

// Null when the engine has no alarm queue; callers check before use.
AlarmQueue* LiveEngine::Queue() { return gpAlarmQueue.Get(); }
void LiveEngine::ClearAlarmQueue() { ::ClearAlarmQueue(); }

StatusInputs LiveEngine::Inputs() {
  StatusInputs in;
  // Monitor mode copies every field from the service reply and returns without touching the
  // in-process objects.
  if (gMonitorMode) {
    const ServiceStatus s = LastReply();
    in.automationOn = s.CSMODE;
    in.automationMode = s.CSFORMAT;
    in.automationUp = s.CSAUTOSTATUS;
    in.masConnected = s.MASSTATUS;
    in.receiveMode = s.CSRECEIVER;
    in.linkState = s.CSOVLKIP;
    in.optionMask = s.PCSSTATUS;
    in.lastGoodIP = s.LASTGOODIP;
    in.registered = s.OVLKREG;
    in.regState = s.OVLKREGSTATE;
    return in;
  }
  // Outside monitor mode, each source fills only its own fields and only when it exists; the
  // fields of an absent source keep the defaults of StatusInputs.
  if (const CentralStation* station = Station(); station != nullptr) {
    in.automationOn = station->Settings().GetAutomationOn() ? 1 : 0;
    in.automationMode = station->Settings().GetAutomationMode();
    in.automationUp = station->AutomationReady() ? 1 : 0;
    in.receiveMode = station->Settings().GetReceiveMode();
    in.linkState = station->Session().GetCSNetIPState();
  }
  if (const MASProtocol* mas = gpMASProtocol; mas != nullptr) in.masConnected = mas->GetMASConnectStatus() ? 1 : 0;
  if (const PCSProtocol* pcs = PCSProtocol::Instance(); pcs != nullptr) in.optionMask = pcs->GetOptionMask();
  // The last good address is read whichever objects exist.
  in.lastGoodIP = GetLastGoodIP();
  if (const OrvalinkCS* link = gpOrvalinkCS; link != nullptr) {
    in.registered = link->Settings().GetRegistered();
    in.regState = link->GetRegPending();
  }
  return in;
}

int LiveEngine::SystemStatus() {
  // In monitor mode -1 stands for "no answer from the service yet"; after an answer, the reply's
  // system status is given.
  if (gMonitorMode) return ServiceConnected() ? LastReply().SYSSTATUS : -1;
  int state = 0;
  // The result is the value GetSystemStatus returns; the state it fills in is not used here.
  return PData::GetSystemStatus(state);
}

bool LiveEngine::DatabaseTest(int& mirrorState) { return PData::GetDatabaseTestResult(mirrorState); }
void LiveEngine::FreshDatabaseConnection() { PData::DeleteQueryMaker(); }

bool LiveEngine::HasListener() const { return PCSProtocol::Instance() != nullptr; }

int LiveEngine::ThisRole() const {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs != nullptr ? pcs->Settings().GetThisRole() : 0;
}

bool LiveEngine::Supervision() const {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs != nullptr && pcs->Settings().GetSupervision();
}

bool LiveEngine::QOSEnabled() const {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs != nullptr && pcs->Settings().GetQOSEnabled();
}

bool LiveEngine::SharedCipher() const {
  const PCSProtocol* pcs = PCSProtocol::Instance();
  return pcs != nullptr && pcs->Settings().GetSharedCipher();
}

int LiveEngine::ReceiveMode() const { return Station() != nullptr ? Station()->Settings().GetReceiveMode() : 0; }

bool LiveEngine::HasLink() const { return gpOrvalinkCS != nullptr; }

// These three identity getters give 0 when there is no link object.
std::uint16_t LiveEngine::PrimaryCity() const {
  const OrvalinkCS* link = gpOrvalinkCS;
  return link != nullptr ? link->Settings().Identity().city : 0;
}

std::uint16_t LiveEngine::PrimaryCSID() const {
  const OrvalinkCS* link = gpOrvalinkCS;
  return link != nullptr ? link->Settings().Identity().csid : 0;
}

std::uint16_t LiveEngine::PrimaryAccount() const {
  const OrvalinkCS* link = gpOrvalinkCS;
  return link != nullptr ? link->Settings().Identity().account : 0;
}

// Reads and clears the mark: it gives true once for each refresh mark the service set, then false
// until the service sets another.
bool LiveEngine::TakeConfigRefreshMark() {
  SVCStatusHandler* handler = gpSVCStatusHandler;
  if (handler == nullptr || handler->GetServiceStatus().CFGREFRESH == 0) return false;
  handler->ClearConfigRefresh();
  return true;
}

void LiveEngine::StartSiteCheckin() {
  // Without a station nothing is started and no error is given.
  if (Station() != nullptr) Station()->Passes().StartSiteCheckinThread();
}

int LiveEngine::SiteCommand() const {
  return Station() != nullptr ? Station()->Passes().GetSiteCommand() : 0;
}

void LiveEngine::ClearSiteCommand() {
  if (Station() != nullptr) Station()->Passes().ClearSiteCommand();
}

void LiveEngine::RefreshEngineConfig() { ::RefreshEngineConfig(); }
