/*
 * Runs the system tester's four tests on the runner's test thread and keeps five per-slot results
 * whose sum is the status. Each result is published through TestRun::Commit as soon as its test
 * ends, so a run given up midway stores nothing further. The runner's hung and start-failed hooks
 * set every slot failed instead. The dispatcher tests read through the probe, and the loop counter
 * last seen is carried between runs under the run lock.
 */
#include "CentralStation/Health/SystemTester.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "CentralStation/Health/DispatcherProbe.h"
#include "platform/Paths.h"

platform::InstanceSlot<SystemTester> gpSystemTester;

namespace {

constexpr int kLoopCounterLimit = 32000;
// Indexed by ResultSlot, so SetResults(true) stores each slot's bit and the sum is 1+2+4+8+16 =
// 31.
constexpr int kResultBits[5] = {kSysSocketFailed, kSysSecondSlot, kSysDiskFailed,
                                kSysDispatcherStuck, kSysQueueLoaded};
enum ResultSlot { kCpu = 0, kSecond, kDisk, kAlive, kResource };

}  // namespace

SystemTester::SystemTester(const TesterTiming& timing, std::string folder,
                           const platform::Clock& clock)
    : folder_(folder.empty() ? platform::HomeDir() : std::move(folder)),
      clock_(clock),
      runner_(
          "SysTest", timing,
          TesterRunner::Hooks{[this](const TestRun& run) { RunTestThread(run); },
                              [this] { SetResults(true); }, [this] { SetResults(true); },
                              [this] {
                                // On the periodic thread's start, seeds lastLoopCount_ with a
                                // fresh reading (-1 without a probe), so the first alive test
                                // compares against the present counter.
                                const std::optional<int> loops = ProbeLoopCounter();
                                runner_.WithRunLock([&] { lastLoopCount_ = loops.value_or(-1); });
                              }}) {
  gpSystemTester.Claim(this);
  StartPeriodicTesting();
}

SystemTester::~SystemTester() {
  StopPeriodicTesting();
  SetResults(true);
  gpSystemTester.Release(this);
}

// Each slot is loaded separately, so a reader during a run may see slots from two different runs.
int SystemTester::GetSysStatus() const {
  int sum = 0;
  for (const std::atomic<int>& result : results_) sum += result.load();
  return sum;
}

void SystemTester::SetResults(bool failed) {
  for (int i = 0; i < 5; ++i) results_[i].store(failed ? kResultBits[i] : 0);
}

int SystemTester::CPUFunctionTest() const {
  // Only the creation of the socket is tested; nothing is connected and it is closed at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kSysSocketFailed;
  ::close(fd);
  return 0;
}

int SystemTester::DiskTest() const {
  const platform::LocalTime t = platform::ToLocalTime(clock_.Now());
  char line[96];
  const int length =
      std::snprintf(line, sizeof line, "%02d-%02d-%02d %02d:%02d:%02d:%03d %.30s\n", t.month,
                    t.day, t.year, t.hour, t.minute, t.second, t.millisecond, "SysMonitor Test");
  // The service truncates this fixed name every few seconds: a link put in
  // its place must not redirect that to another file.
  const std::string path = folder_ + kSysTestFileName;
  // O_TRUNC leaves only the newest line; with O_NOFOLLOW the open fails on a link, which is
  // reported as a disk failure.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return kSysDiskFailed;
  const ssize_t written = ::write(fd, line, static_cast<std::size_t>(length));
  const bool closed = ::close(fd) == 0;
  // A short write or a failing close both count as a disk failure.
  return written == length && closed ? 0 : kSysDiskFailed;
}

int SystemTester::AppAliveTest(int& lastSeen) {
  const std::optional<int> loops = ProbeLoopCounter();
  // Without a probe the dispatcher counts as alive.
  if (!loops) return 0;
  // Example: lastSeen 120 and counter 120 gives 8, with lastSeen kept at 120 for the next run;
  // counter 121 gives 0 and lastSeen 121; counter 32001 gives 8.
  if (*loops == lastSeen || *loops > kLoopCounterLimit) return kSysDispatcherStuck;
  lastSeen = *loops;
  return 0;
}

int SystemTester::AppResourceTest() {
  const std::optional<int> level = ProbeAlarmQueueLevel();
  // No probe counts as level 0, a pass.
  return level.value_or(0) != 0 ? kSysQueueLoaded : 0;
}

// Runs on the test thread; results are stored only while the run is
// current, so a run that returns after it was given up changes nothing.
void SystemTester::RunTestThread(const TestRun& run) {
  const int cpu = CPUFunctionTest();
  if (!run.Commit([&] {
        results_[kCpu].store(cpu);
        // Slot 2 has no test of its own and is cleared together with the socket result.
        results_[kSecond].store(0);
      }) ||
      run.StopRequested()) {
    return;
  }
  const int disk = DiskTest();
  if (!run.Commit([&] { results_[kDisk].store(disk); }) || run.StopRequested()) return;
  int lastSeen = -1;
  // lastLoopCount_ is copied out and written back under the run lock, while AppAliveTest itself
  // runs outside it.
  if (!run.Commit([&] { lastSeen = lastLoopCount_; })) return;
  const int alive = AppAliveTest(lastSeen);
  if (!run.Commit([&] {
        results_[kAlive].store(alive);
        lastLoopCount_ = lastSeen;
      }) ||
      run.StopRequested()) {
    return;
  }
  const int resource = AppResourceTest();
  // Finish also clears a pending force; runsDone_ counts only runs still current at their end.
  run.Finish([&] {
    results_[kResource].store(resource);
    runsDone_.fetch_add(1);
  });
}
