/*
 * Carries out the sheets' engine commands. On each call it chooses between a status-link text to
 * the service in monitor mode and the engine objects in the process otherwise.
 */
#include "console/Sheets/EngineCommands.h"

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Receiver/EngineEvents.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "foundation/ConfigMgmt.h"

void HostEngineCommands::SendAutoTest() {
  if (host_.MonitorMode()) {
    static const char kText[] = "CMD=AUTOTEST;";
    // sizeof counts the terminating zero, so all 14 bytes go out, zero included.
    host_.SendStatusCommand(kText, sizeof kText);
    return;
  }
  if (CentralStation* station = gpCentralStation.Get()) station->SendAutomationTestAlarm();
}

void HostEngineCommands::SendConfigRefresh(bool store) {
  if (host_.MonitorMode()) {
    static const char kText[] = "CMD=CFGREFRESH;";
    host_.SendStatusCommand(kText, sizeof kText);
  } else if (ConfigRefreshOnlyEvent) {
    ConfigRefreshOnlyEvent->Set();
  }
  if (store && host_.DatabaseOnline()) {
    // Runs in monitor mode too, after the command has been sent.
    if (ConfigMgmt* config = gpConfigMgmt.Get()) config->SaveConfigToDB(SiteId.load().value());
  }
}

void HostEngineCommands::ClearAlarmQueue() {
  // Does nothing in monitor mode.
  if (!host_.MonitorMode()) ::ClearAlarmQueue();
}
