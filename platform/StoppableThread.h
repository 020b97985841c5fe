#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace platform {

// A worker thread that is ended by asking: a stop flag and a wake-up event
// that every wait of the worker includes. A worker that does not end within
// the join limit is left running (detached); the state it shares with this
// object stays alive until it ends.
class StoppableThread {
 public:
  // What the worker sees: its stop flag and the event that wakes it.
  class Control {
   public:
    bool StopRequested() const { return stop_.load(); }
    // The event set by RequestStop; include it in every wait.
    Event& WakeEvent() { return wake_; }
    // Sleeps up to ms; returns false when a stop was requested.
    bool SleepFor(int ms) { return !wake_.Wait(ms) && !StopRequested(); }

   private:
    friend class StoppableThread;
    std::atomic<bool> stop_{false};
    Event wake_{true, false};
    Event done_{true, false};
  };

  StoppableThread() = default;
  // Requests a stop and joins with the default limit.
  ~StoppableThread();
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  // Starts the worker; returns false when one is running already.
  bool Start(std::function<void(Control&)> body);
  bool Running() const;

  void RequestStop();
  // Requests a stop and waits up to limitMs for the worker to end. Returns
  // true when it ended (or none ran); false when it was left running.
  bool Stop(int limitMs = 5000);

 private:
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

}  // namespace platform
