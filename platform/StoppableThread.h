#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <thread>

#include "platform/Event.h"
#include "platform/SteadyClock.h"

namespace platform {

// A worker thread that is ended by asking: a stop request that the worker
// sees as a flag, a stop token and a wake-up event, so that each of its
// waits ends at once on a stop. Every long-lived thread of the receiver is
// one of these.
//
// Stop (and the destructor) joins: a worker that touches its owner's state
// is over before that state is freed. Only a Stop with a limit gives a
// worker up (see Stop).
class StoppableThread {
 public:
  // What the worker sees: its stop request and the event that wakes it.
  class Control {
   public:
    bool StopRequested() const { return stop_.stop_requested(); }
    // Stopped by RequestStop: for a std::condition_variable_any wait, or a
    // std::stop_callback that wakes a wait of the worker's own.
    std::stop_token StopToken() const { return stop_.get_token(); }
    // The event set by RequestStop; include it in every wait.
    Event& WakeEvent() { return wake_; }
    // Sleeps up to ms; returns false when a stop was requested.
    bool SleepFor(int ms) { return !wake_.Wait(ms) && !StopRequested(); }
    // A Stop with a limit gave the worker up: its owner has gone on (and
    // may be freeing what it reaches through the process's slots), so a
    // worker that sees it after a long call only ends.
    bool GivenUp() const { return fate_.load() == kGivenUp; }

   private:
    friend class StoppableThread;
    static constexpr int kRunning = 0, kGivenUp = 1, kEnded = 2;
    std::atomic<int> fate_{kRunning};
    std::stop_source stop_;
    Event wake_{true, false};
    Event done_{true, false};
  };

  StoppableThread() = default;
  // Stop(): requests a stop and joins.
  ~StoppableThread();
  StoppableThread(const StoppableThread&) = delete;
  StoppableThread& operator=(const StoppableThread&) = delete;

  // The longest thread name the system keeps (the kernel's 16 bytes with
  // the terminating zero).
  static constexpr std::size_t kMaxNameLength = 15;

  // Starts the worker, named `name` (what `top -H`, `ps -L` and a debugger
  // show; cut to kMaxNameLength characters); an earlier one that has ended
  // is joined first. Returns false, with nothing started, when one is
  // running already or no thread could be made.
  bool Start(std::string_view name, std::function<void(Control&)> body);
  // True from Start until the worker's body has returned.
  bool Running() const;
  // True from Start until Stop ended it, also once the body has returned:
  // there is a thread for Stop to join.
  bool Joinable() const { return thread_.joinable(); }

  // Asks the worker to stop (its flag, token and wake-up event); returns at
  // once. Does nothing when none was started.
  void RequestStop();
  // Requests a stop and waits for the worker to end. Returns true when it
  // ended (or none ran). With a limit (ms by `clock`, not kInfinite) a
  // worker still running after it is given up and false returned: it goes
  // on alone, so its body must hold a share (shared_ptr) of everything it
  // uses, of its owner too when it uses the owner (SharedOwner.h), never a
  // bare `this` or a reference into an object it does not share. On the
  // worker's own thread (an owner freed when the worker lets go of its last
  // share of it) it waits for nothing: the thread is left to end, and the
  // result tells whether the body has returned.
  bool Stop(int limitMs = kInfinite, SteadyClock& clock = RealSteadyClock());

  // How many workers of the process a Stop gave up are still running; one
  // counts until its body has returned and what the body held is let go,
  // so a test that sees the count fall sees everything such a worker did.
  static int GivenUpRunning();

 private:
  std::shared_ptr<Control> control_;
  std::thread thread_;
};

}  // namespace platform
