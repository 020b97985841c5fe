/*
 * Owns the process's two health testers behind one mutex and answers the facade's calls from them.
 * The query calls make a tester on demand from the timing and target set last, while the Current
 * calls only read one that exists. Delete moves a tester out under the lock and frees it once the
 * lock is released, since freeing waits for the tester's threads.
 */
#include "CentralStation/Health/TesterAccess.h"

#include <memory>
#include <mutex>
#include <new>

#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/SystemTester.h"

namespace {

// Guards the two testers, their timing and the database tester's target.
// Never held while a tester is
// freed: that waits for its threads.
std::mutex gTestersLock;
std::unique_ptr<DataTester> gDataTester;
std::unique_ptr<SystemTester> gSystemTester;
TesterTiming gDataTiming = kDataTesterTiming;
TesterTiming gSystemTiming = kSystemTesterTiming;
DatabaseTestTargetFactory gDataTarget = MakeQueryMakerTestTarget;

// Requires gTestersLock.
template <class Tester, class... Args>
Tester* Ensure(std::unique_ptr<Tester>& tester, const Args&... args) {
  // When construction throws, null is returned and the pointer stays empty, so the next call tries
  // again.
  if (tester == nullptr) {
    try {
      tester = std::make_unique<Tester>(args...);
    } catch (const std::exception&) {  // no memory or no thread for it
      return nullptr;
    }
  }
  return tester.get();
}

template <class Tester>
void Delete(std::unique_ptr<Tester>& tester) {
  std::unique_ptr<Tester> gone;
  {
    std::lock_guard lock(gTestersLock);
    // gone is destroyed when the function returns, after the lock's scope, so the tester's stop
    // runs without gTestersLock held.
    gone = std::move(tester);
  }
}

}  // namespace

namespace PData {

int GetSystemStatus(int& state) {
  std::lock_guard lock(gTestersLock);
  const SystemTester* tester = Ensure(gSystemTester, gSystemTiming);
  state = tester != nullptr ? tester->GetBusyCount() : 0;
  return tester != nullptr ? tester->GetSysStatus() : 0;
}

bool GetDatabaseTestResult(int& result) {
  std::lock_guard lock(gTestersLock);
  const DataTester* tester = Ensure(gDataTester, gDataTiming, gDataTarget);
  // A newly made tester counts as connected, so the first call after making one returns true with
  // result 0.
  if (tester == nullptr || tester->GetConnected() == 0) return false;
  result = tester->GetMirrorStatus();
  return true;
}

bool RequestDatabaseTest(bool request, int& result) {
  std::lock_guard lock(gTestersLock);
  DataTester* tester = Ensure(gDataTester, gDataTiming, gDataTarget);
  if (tester == nullptr) return false;
  tester->ForceTest();
  // ForceTest only sets the event, so the flag returned is the previous test's, not the forced
  // one's.
  if (!request) return tester->GetConnected() != 0;
  result = tester->GetMirrorStatus();
  return true;
}

void DeleteSystemTester() { Delete(gSystemTester); }

void DeleteDataTester() { Delete(gDataTester); }

std::optional<int> CurrentSystemStatus() {
  std::lock_guard lock(gTestersLock);
  // Makes no tester, so this stays empty until a query call or test made one.
  if (gSystemTester == nullptr) return std::nullopt;
  return gSystemTester->GetSysStatus();
}

std::optional<bool> CurrentDatabaseConnected() {
  std::lock_guard lock(gTestersLock);
  if (gDataTester == nullptr) return std::nullopt;
  return gDataTester->GetConnected() != 0;
}

void UseTesterTiming(const TesterTiming& dataTester, const TesterTiming& systemTester) {
  std::lock_guard lock(gTestersLock);
  gDataTiming = dataTester;
  gSystemTiming = systemTester;
}

void UseDatabaseTestTarget(DatabaseTestTargetFactory factory) {
  std::lock_guard lock(gTestersLock);
  gDataTarget = factory ? std::move(factory) : MakeQueryMakerTestTarget;
}

}  // namespace PData
