#include "CommonSVCMonComm/SVCStatusHandler.h"

platform::InstanceSlot<SVCStatusHandler> gpSVCStatusHandler;

namespace {
constexpr char kStatusCommand[] = "CMD=STATUS;";
constexpr int kBusyPauseMs = 100;
}  // namespace

SVCStatusHandler::SVCStatusHandler(const CryptProtectSVCMON::EntropyTable& entropy,
                                   const StatusPollTiming& timing, const platform::Clock& clock)
    : StatusClient(entropy, clock), timing_(timing) {
  instance_ = gpSVCStatusHandler.Claim(this);
}

SVCStatusHandler::~SVCStatusHandler() {
  StopPeriodicStatus();
  gpSVCStatusHandler.Release(this);
}

void SVCStatusHandler::StartPeriodicStatus() {
  if (!instance_ || !pollStop_.load()) return;
  if (pollThread_.joinable()) pollThread_.join();
  cancel_.Reset();
  pollStop_.store(false);
  pollThread_ = std::thread([this] { PeriodicGetStatus(); });
}

void SVCStatusHandler::StopPeriodicStatus() {
  answered_.store(false);
  pollStop_.store(true);
  cancel_.Set();
  if (pollThread_.joinable()) pollThread_.join();
  if (current_.stop) current_.stop->store(true);
  StopSession();
  JoinAll();
  answered_.store(false);
}

void SVCStatusHandler::PeriodicGetStatus() {
  while (!pollStop_.load()) {
    if (cancel_.Wait(timing_.pollPeriodMs)) {
      pollStop_.store(true);
      break;
    }
    SVCStatusTest();
  }
}

void SVCStatusHandler::SVCStatusTest() {
  JoinEnded();
  if (current_.thread.joinable()) {
    if (current_.done->load()) {
      current_.thread.join();
      current_ = Exchange{};
      busy_ = 0;
    } else {
      cancel_.Wait(kBusyPauseMs);
      if (++busy_ > timing_.busyPollLimit) {
        current_.stop->store(true);
        abandoned_.push_back(std::move(current_));
        current_ = Exchange{};
        answered_.store(false);
      }
    }
  }
  if (current_.thread.joinable() || pollStop_.load()) return;
  busy_ = 0;
  current_.done = std::make_shared<std::atomic<bool>>(false);
  current_.stop = std::make_shared<std::atomic<bool>>(false);
  current_.thread = std::thread([this, done = current_.done, stop = current_.stop] {
    ExchangeCommand(sizeof kStatusCommand - 1, kStatusCommand, *stop);
    // A poll given up or stopped meanwhile leaves the flag as its giver set it.
    if (!stop->load()) answered_.store(LastReplyGood());
    done->store(true);
  });
}

// Joins the given-up exchanges that have ended.
void SVCStatusHandler::JoinEnded() {
  for (auto it = abandoned_.begin(); it != abandoned_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = abandoned_.erase(it);
    } else {
      ++it;
    }
  }
}

void SVCStatusHandler::JoinAll() {
  if (current_.thread.joinable()) current_.thread.join();
  current_ = Exchange{};
  for (Exchange& exchange : abandoned_) exchange.thread.join();
  abandoned_.clear();
  busy_ = 0;
}
