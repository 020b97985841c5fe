/*
 * Runs the status poll on a poll thread that starts one exchange thread at a time, each sending
 * the status command through StatusClient, and stores in answered_ whether it got a good reply. An
 * exchange still running is counted across polls in busy_ and, past busyPollLimit, is told to stop
 * and moved to abandoned_, where later polls join the ones that have ended.
 */
#include "CommonSVCMonComm/SVCStatusHandler.h"

#include <stop_token>

platform::InstanceSlot<SVCStatusHandler> gpSVCStatusHandler;

namespace {
constexpr char kStatusCommand[] = "CMD=STATUS;";
constexpr int kBusyPauseMs = 100;
}  // namespace

SVCStatusHandler::SVCStatusHandler(const CryptProtectSVCMON::EntropyTable& entropy,
                                   const StatusPollTiming& timing, const platform::Clock& clock)
    : StatusClient(entropy, clock), timing_(timing) {
  // Only the first object claims the slot; a later one keeps instance_ false, so
  // StartPeriodicStatus does nothing for it.
  instance_ = gpSVCStatusHandler.Claim(this);
}

SVCStatusHandler::~SVCStatusHandler() {
  StopPeriodicStatus();
  gpSVCStatusHandler.Release(this);
}

void SVCStatusHandler::StartPeriodicStatus() {
  // Returns while a poll already runs; a failed thread start below sets pollStop_ back so
  // PollStopped stays true.
  if (!instance_ || !pollStop_.load()) return;
  pollStop_.store(false);
  if (!pollThread_.Start("Status Poll", [this](platform::StoppableThread::Control& control) {
        PeriodicGetStatus(control.WakeEvent());
      })) {
    pollStop_.store(true);
  }
}

void SVCStatusHandler::StopPeriodicStatus() {
  answered_.store(false);
  pollStop_.store(true);
  pollThread_.Stop();
  if (current_) current_->RequestStop();
  StopSession();
  JoinAll();
  // Cleared again after the joins, in case an exchange stored a reply while the stop was under
  // way.
  answered_.store(false);
}

void SVCStatusHandler::PeriodicGetStatus(platform::Event& cancel) {
  while (!pollStop_.load()) {
    if (cancel.Wait(timing_.pollPeriodMs)) {
      pollStop_.store(true);
      break;
    }
    SVCStatusTest(cancel);
  }
}

void SVCStatusHandler::SVCStatusTest(platform::Event& cancel) {
  JoinEnded();
  if (current_) {
    if (!current_->Running()) {
      current_.reset();  // joins it
      busy_ = 0;
    } else {
      cancel.Wait(kBusyPauseMs);
      // With busyPollLimit 4, the fifth poll in a row that finds it running makes busy_ 5 and
      // gives it up.
      if (++busy_ > timing_.busyPollLimit) {
        current_->RequestStop();
        abandoned_.push_back(std::move(current_));
        answered_.store(false);
      }
    }
  }
  if (current_ || pollStop_.load()) return;
  busy_ = 0;
  auto exchange = std::make_unique<platform::StoppableThread>();
  const bool started =
      exchange->Start("Status Exchange", [this](platform::StoppableThread::Control& control) {
        std::atomic<bool> stop{false};
        // Turns the thread's stop request into the flag that ExchangeCommand checks and that
        // StopSession can also set.
        const std::stop_callback giveUp(control.StopToken(), [&stop] { stop.store(true); });
        ExchangeCommand(sizeof kStatusCommand - 1, kStatusCommand, stop);
        // A poll given up or stopped meanwhile leaves the flag as its giver set it.
        if (!stop.load()) answered_.store(LastReplyGood());
      });
  if (started) current_ = std::move(exchange);
}

// Joins the given-up exchanges that have ended.
void SVCStatusHandler::JoinEnded() {
  std::erase_if(abandoned_, [](const Exchange& exchange) { return !exchange->Running(); });
}

void SVCStatusHandler::JoinAll() {
  current_.reset();
  abandoned_.clear();  // each joins as it goes
  busy_ = 0;
}
