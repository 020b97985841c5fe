#pragma once
#include <optional>

#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/TesterRunner.h"

// The data-access facade's calls to the two health testers. They live here,
// beside the testers, because the facade's own module (data/) sits below
// the engine. Each tester is made on the first call that needs it (at most
// once, whichever threads call together) and lives until its Delete call.
namespace PData {

// The system status (SystemTester::GetSysStatus); `state` gets the
// tester's busy count. Makes the tester when missing; 0 and state 0 when
// it cannot be made.
int GetSystemStatus(int& state);
// The database tester's connected flag; when it is set, `result` gets the
// mirroring state. Makes the tester when missing (it reports connected
// until its first test ends); false when it cannot be made.
bool GetDatabaseTestResult(int& result);
// Makes the database tester when missing and asks it for a test now.
// Without `request`: returns the connected flag. With it: `result` gets the
// mirroring state and the call returns true.
bool RequestDatabaseTest(bool request, int& result);
// Stop and free the testers (the dispatcher's end, the console's end).
// Each returns once the tester's threads have ended or been abandoned.
void DeleteSystemTester();
void DeleteDataTester();

// The system status while a system tester exists, made by nothing: what
// the status link reports (nothing before the first system test).
std::optional<int> CurrentSystemStatus();
// The database tester's connected flag while one exists, made by nothing:
// the dispatcher's database state between its ticks.
std::optional<bool> CurrentDatabaseConnected();

// The timing of testers made from now on (tests shorten it).
void UseTesterTiming(const TesterTiming& dataTester, const TesterTiming& systemTester);
// The target of database testers made from now on (tests give a fake; null:
// the real one).
void UseDatabaseTestTarget(DatabaseTestTargetFactory factory);

}  // namespace PData
