#pragma once
#include <atomic>
#include <functional>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Health/DispatcherProbe.h"

class CentralStation;

// The station's side of the health testers (Health/): the database
// tester's last result is the station's database-up state, the system
// tester's status is traced, and a change of either seen on the tick raises
// the receiver's event alarm once; the engine's station hands the system
// tester its probe, and the station's end frees both testers. A part of the
// station, which owns it, in both forms.
//
// Threads: the dispatcher thread tests on the tick (the database before an
// alarm-save start); the station connects at its making and disconnects at
// its shutdown. The results are atomics any thread reads (the database-up
// state under the testers' lock, held only to read a flag); the testers
// guard themselves.
class HealthTests {
 public:
  // `station` (the owner) must outlive this; `raiseEvent` raises one of
  // the receiver's own event alarms with the adapter's MAC.
  HealthTests(const CentralStation& station, std::function<void(const EventCode&)> raiseEvent);
  HealthTests(const HealthTests&) = delete;
  HealthTests& operator=(const HealthTests&) = delete;

  // When the station is the engine's (gpCentralStation): hands the system
  // tester `probe`, whose functions must stay callable until Disconnect.
  void Connect(DispatcherProbe probe);
  // Frees both testers (their threads end first), then, when the station
  // is the engine's, the probe.
  void Disconnect();

  // The database tester's last result while it exists, as soon as its
  // test ends, so that a database found back is used at once, not on the
  // next tick; else the result the last tick read (up before the first).
  bool IsDatabaseUp() const;
  // With run set: reads the database tester's last result (the tester is
  // made on the first call and reports the database up until its first
  // test); a change to failure since the last read raises E961, the change
  // back R961, once each.
  void TestDatabase(bool run);
  // With run set: the system tester's status (made on the first call; 0
  // until its first run) is traced; a change to failure raises the
  // Master/Host alarm, the change back its restore.
  void RunSystemTest(bool run);

 private:
  const CentralStation& station_;
  const std::function<void(const EventCode&)> raiseEvent_;
  std::atomic<bool> databaseUp_{true};  // the result the last tick read
  std::atomic<bool> systemOk_{true};  // the last system test passed
};
