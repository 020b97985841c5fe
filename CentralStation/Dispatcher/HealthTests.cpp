// The station's side of the health testers: it hands the system tester
// its loop counter and queue level, reads both testers' results on its
// tick (the database's also whenever asked), and frees the testers at its
// end.
#include "CentralStation/Dispatcher/HealthTests.h"

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/TesterAccess.h"
#include "foundation/Trace.h"

HealthTests::HealthTests(const CentralStation& station,
                         std::function<void(const EventCode&)> raiseEvent)
    : station_(station), raiseEvent_(std::move(raiseEvent)) {}

void HealthTests::Connect(DispatcherProbe probe) {
  if (gpCentralStation != &station_) return;
  SetDispatcherProbe(std::move(probe));
}

void HealthTests::Disconnect() {
  PData::DeleteDataTester();
  PData::DeleteSystemTester();
  if (gpCentralStation == &station_) ClearDispatcherProbe();
}

bool HealthTests::IsDatabaseUp() const {
  return PData::CurrentDatabaseConnected().value_or(databaseUp_.load());
}

void HealthTests::TestDatabase(bool run) {
  if (!run) return;
  int mirror = 0;
  const bool up = PData::GetDatabaseTestResult(mirror);
  TracePrintf(0, up ? "CenSta: Database Connect OK" : "CenSta: Database Connect Fail");
  const bool wasUp = databaseUp_.exchange(up);
  if (wasUp && !up) raiseEvent_(kEventDatabaseLost);
  if (!wasUp && up) raiseEvent_(kEventDatabaseRestored);
}

void HealthTests::RunSystemTest(bool run) {
  if (!run) return;
  int busy = 0;
  const int status = PData::GetSystemStatus(busy);
  if (status != 0) {
    TracePrintf(0, "CenSta: System Test Fail %d", status);
  } else {
    TracePrintf(0, "CenSta: System Test OK");
  }
  const bool wasOk = systemOk_.exchange(status == 0);
  if (wasOk && status != 0) raiseEvent_(kEventMasterHostAlarm);
  if (!wasOk && status == 0) raiseEvent_(kEventMasterHostRestore);
}
