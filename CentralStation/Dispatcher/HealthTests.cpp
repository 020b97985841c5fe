// The dispatcher's side of the health testers: it hands the system tester
// its loop counter and queue level, reads both testers' results on its
// tick, and frees the testers at its end.
#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/DispatcherProbe.h"
#include "CentralStation/Health/TesterAccess.h"
#include "foundation/Trace.h"

void CentralStation::ConnectHealthTesters() {
  if (gpCentralStation != this) return;
  SetDispatcherProbe(DispatcherProbe{[this] { return GetLoopCounter(); },
                                     [this] { return GetAlarmQueueLevel(); }});
}

void CentralStation::DisconnectHealthTesters() {
  PData::DeleteDataTester();
  PData::DeleteSystemTester();
  if (gpCentralStation == this) ClearDispatcherProbe();
}

void CentralStation::TestDatabase(bool run) {
  if (!run) return;
  int mirror = 0;
  const bool up = PData::GetDatabaseTestResult(mirror);
  TracePrintf(0, up ? "CenSta: Database Connect OK" : "CenSta: Database Connect Fail");
  const bool wasUp = databaseUp_.exchange(up);
  if (wasUp && !up) RaiseOwnEvent(kEventDatabaseLost, false);
  if (!wasUp && up) RaiseOwnEvent(kEventDatabaseRestored, false);
}

void CentralStation::RunSystemTest(bool run) {
  if (!run) return;
  int busy = 0;
  const int status = PData::GetSystemStatus(busy);
  if (status != 0) {
    TracePrintf(0, "CenSta: System Test Fail %d", status);
  } else {
    TracePrintf(0, "CenSta: System Test OK");
  }
  const bool wasOk = systemOk_.exchange(status == 0);
  if (wasOk && status != 0) RaiseOwnEvent(kEventMasterHostAlarm, false);
  if (!wasOk && status == 0) RaiseOwnEvent(kEventMasterHostRestore, false);
}
