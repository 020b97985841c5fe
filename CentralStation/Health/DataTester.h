#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CentralStation/Health/TesterRunner.h"
#include "platform/InstanceSlot.h"

// What the database tester asks each time: the mirroring test on a
// database access object of the tester's own, which goes to the database
// itself also while the database is marked down.
class DatabaseTestTarget {
 public:
  virtual ~DatabaseTestTarget() = default;
  // True when the database answered; `mirror` then gets its mirroring
  // state (0 not applicable, 1 fine, -1 not ready, -2 no witness).
  virtual bool TestConnect2(int& mirror) = 0;
  // Why the last test failed, as the database said it, on one line ("" when
  // unknown).
  virtual std::string LastFailure() const = 0;
};
// Makes the tester's target; null when none can be made.
using DatabaseTestTargetFactory = std::function<std::shared_ptr<DatabaseTestTarget>()>;
// The real target: a QueryMaker of its own, each test on a new connection.
std::shared_ptr<DatabaseTestTarget> MakeQueryMakerTestTarget();

// The DataTester's timing: a test every 5 s, every 1 s while the last one
// failed; a hung test is given up after 50 checks.
inline constexpr TesterTiming kDataTesterTiming{5000, 5000, 100, 50, 50, 1000};

// The database tester (one per process, gpDataTester): every periodMs (every
// retryMs while the last test failed), or at once on ForceTest, one test on
// its own target, on a thread of its own, so that a database that hangs
// never stalls the engine. The database-valid flag follows each result, so
// a database found back is used again at once.
//
// A new tester reports connected until its first test ends. A test still
// running after hangChecks checks is abandoned with its target (which stays
// alive until the test returns, and is never used again): connected and
// mirror become 0 and the next test makes a new target.
//
// Threads: the runner's periodic and test threads; the results are atomics
// that any thread reads. target_ is guarded by the runner's run lock.
class DataTester {
 public:
  // Claims gpDataTester when it is empty and starts periodic testing.
  explicit DataTester(const TesterTiming& timing = kDataTesterTiming,
                      DatabaseTestTargetFactory factory = MakeQueryMakerTestTarget);
  // Stops periodic testing, frees the target (a running test keeps its
  // own), releases the slot.
  ~DataTester();
  DataTester(const DataTester&) = delete;
  DataTester& operator=(const DataTester&) = delete;

  void StartPeriodicTesting() { runner_.StartPeriodicTesting(); }
  void StopPeriodicTesting();
  // Asks for a test now.
  void ForceTest() { runner_.ForceTest(); }
  // One check of the test thread (see TesterRunner::RunTest). True.
  bool DatabaseConnectTest() { return runner_.RunTest(); }

  // 1 when the last test reached the database (1 before the first ends).
  int GetConnected() const { return connected_.load(); }
  // The mirroring state of the last test when connected, else 0.
  int GetMirrorStatus() const { return mirror_.load(); }
  int GetBusyCount() const { return runner_.BusyCount(); }
  // Tests that have ended with a result (for waiting on the next one).
  int GetTestsDone() const { return testsDone_.load(); }
  // Why the last test failed: its target's LastFailure, "no database access"
  // when no target could be made, "the database test did not end" for a hung
  // test; "" while the last test passed (and before the first ends). Each
  // new reason is traced and sent to the service journal once, as one line
  // "CenSta: Database error: <reason>".
  std::string GetFailure() const;

 private:
  void HandleDatabaseThread(const TestRun& run);
  void SetFailure(std::string failure);

  const DatabaseTestTargetFactory factory_;
  std::atomic<int> connected_{1};
  std::atomic<int> mirror_{0};
  std::atomic<int> testsDone_{0};
  mutable std::mutex failureLock_;  // guards failure_
  std::string failure_;
  std::shared_ptr<DatabaseTestTarget> target_;
  TesterRunner runner_;  // last: its threads end before the fields above go
};

extern platform::InstanceSlot<DataTester> gpDataTester;
