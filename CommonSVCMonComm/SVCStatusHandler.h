#pragma once
#include <atomic>
#include <memory>
#include <vector>

#include "CommonSVCMonComm/StatusClient.h"
#include "platform/Event.h"
#include "platform/InstanceSlot.h"
#include "platform/StoppableThread.h"

// Periods of the status poll; tests shorten them.
struct StatusPollTiming {
  int pollPeriodMs = 2000;
  // Polls in a row that may find the last exchange still running; the next
  // one gives it up.
  int busyPollLimit = 4;
};

// The status client of the desktop program in monitor mode: polls the
// service with "CMD=STATUS;" every 2 s, each poll's exchange on a status
// thread of its own (one at a time), and records whether the service
// answered. A poll still running at the fifth poll that finds it is told to
// give up and left to end by itself (every wait of an exchange is bounded);
// it is joined later, and the service counts as not answering.
//
// One per process: the first object made is the instance
// (gpSVCStatusHandler); a later one never polls.
//
// Threads: StartPeriodicStatus, StopPeriodicStatus and the destructor are
// called by one controlling thread; ServiceAnswered and the StatusClient
// calls from any thread. The exchange threads are touched only by the poll
// thread while it runs, and by StopPeriodicStatus once it has ended.
class SVCStatusHandler final : public StatusClient {
 public:
  explicit SVCStatusHandler(const CryptProtectSVCMON::EntropyTable& entropy,
                            const StatusPollTiming& timing = {},
                            const platform::Clock& clock = platform::SystemClock());
  // Stops the poll and joins every thread it started.
  ~SVCStatusHandler() override;

  bool IsInstance() const { return instance_; }

  // Starts polling unless it already polls.
  void StartPeriodicStatus();
  // Clears the answered flag, ends the poll, stops its exchange and joins
  // the poll and exchange threads.
  void StopPeriodicStatus();
  // True while not polling (before the first start, after a stop).
  bool PollStopped() const { return pollStop_.load(); }
  // Whether the last finished poll got a good reply.
  bool ServiceAnswered() const { return answered_.load(); }

 private:
  // An exchange thread; its stop gives the exchange up.
  using Exchange = std::unique_ptr<platform::StoppableThread>;

  // `cancel` is the poll thread's wake-up, set by StopPeriodicStatus.
  void PeriodicGetStatus(platform::Event& cancel);
  void SVCStatusTest(platform::Event& cancel);
  void JoinEnded();
  void JoinAll();

  const StatusPollTiming timing_;
  bool instance_ = false;
  std::atomic<bool> pollStop_{true};
  std::atomic<bool> answered_{false};
  platform::StoppableThread pollThread_;
  Exchange current_;  // null when none runs
  std::vector<Exchange> abandoned_;
  int busy_ = 0;
};

// The desktop program's status handler in monitor mode; null otherwise.
extern platform::InstanceSlot<SVCStatusHandler> gpSVCStatusHandler;
