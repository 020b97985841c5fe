#pragma once
#include <array>
#include <atomic>
#include <string>

#include "CentralStation/Health/TesterRunner.h"
#include "platform/Clock.h"
#include "platform/InstanceSlot.h"

// The results of the system tests, as bits of the system status.
inline constexpr int kSysSocketFailed = 1;     // a socket could not be made
inline constexpr int kSysSecondSlot = 2;       // no test of its own; set only with all others
inline constexpr int kSysDiskFailed = 4;       // "ZarnPCSysTest.log" could not be written
inline constexpr int kSysDispatcherStuck = 8;  // the loop counter is frozen or above 32000
inline constexpr int kSysQueueLoaded = 16;     // the alarm queue's level is not 0
inline constexpr int kSysAllFailed = 31;

// The SystemTester's timing: a hung run is given up after 3 checks.
inline constexpr TesterTiming kSystemTesterTiming{5000, 5000, 100, 3, 3};

// The file the disk test writes in the program folder.
inline constexpr char kSysTestFileName[] = "ZarnPCSysTest.log";

// The system tester (one per process, gpSystemTester; trace prefix
// "SYSMON::"): every periodMs, or at once on ForceTest, a run of four tests
// on a thread of its own: a socket can be made, the program folder can be
// written, the dispatcher still loops, the alarm queue is not loaded. The
// status is the sum of the failed tests' bits; a run still going after
// hangChecks checks is abandoned and reported as 31. A new tester reports
// 0 until its first run.
//
// The dispatcher is read through the probe it sets (DispatcherProbe.h);
// without one both dispatcher tests pass.
//
// Threads: the runner's periodic and test threads; results are atomics any
// thread reads; lastLoopCount_ is guarded by the runner's run lock.
class SystemTester {
 public:
  // Claims gpSystemTester when it is empty and starts periodic testing.
  // `folder` (with a trailing '/', default the program folder) receives the
  // disk test's file; `clock` stamps its line and must outlive the tester.
  explicit SystemTester(const TesterTiming& timing = kSystemTesterTiming,
                        std::string folder = std::string(),
                        const platform::Clock& clock = platform::SystemClock());
  // Stops periodic testing, sets every result failed, releases the slot.
  ~SystemTester();
  SystemTester(const SystemTester&) = delete;
  SystemTester& operator=(const SystemTester&) = delete;

  void StartPeriodicTesting() { runner_.StartPeriodicTesting(); }
  void StopPeriodicTesting() { runner_.StopPeriodicTesting(); }
  void ForceTest() { runner_.ForceTest(); }
  // One check of the test thread (see TesterRunner::RunTest). True.
  bool SystemTesterTest() { return runner_.RunTest(); }

  // The sum of the five results: 0 all well, 31 all failed.
  int GetSysStatus() const;
  int GetBusyCount() const { return runner_.BusyCount(); }
  // Runs that have ended (for waiting on the next one).
  int GetRunsDone() const { return runsDone_.load(); }

  // The four tests; each returns its result (0 passed, else its bit).
  // CPUFunctionTest: a TCP socket can be made (and is closed again).
  int CPUFunctionTest() const;
  // Creates or truncates the file in the folder, never following a link,
  // mode 0640, and writes one line: "MM-DD-YYYY hh:mm:ss:mmm SysMonitor
  // Test"; 4 unless the whole line was written.
  int DiskTest() const;
  // 8 when the dispatcher's loop counter equals `lastSeen` or is above
  // 32000; `lastSeen` then keeps its value, else takes the new one.
  static int AppAliveTest(int& lastSeen);
  // 16 when the dispatcher's alarm queue level is not 0.
  static int AppResourceTest();
  // Every result failed (31) or every result 0.
  void SetResults(bool failed);

 private:
  void RunTestThread(const TestRun& run);

  const std::string folder_;
  const platform::Clock& clock_;
  std::array<std::atomic<int>, 5> results_{};
  std::atomic<int> runsDone_{0};
  int lastLoopCount_ = -1;  // the loop counter at the last passed alive test
  TesterRunner runner_;      // last: its threads end before the fields above go
};

extern platform::InstanceSlot<SystemTester> gpSystemTester;
