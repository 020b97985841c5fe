#include "platform/StoppableThread.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <system_error>

namespace platform {

namespace {

std::atomic<int> gGivenUpRunning{0};

}  // namespace

int StoppableThread::GivenUpRunning() { return gGivenUpRunning.load(); }

StoppableThread::~StoppableThread() { Stop(); }

bool StoppableThread::Start(std::string_view name, std::function<void(Control&)> body) {
  if (Running()) return false;
  if (thread_.joinable()) thread_.join();  // an earlier worker that has ended
  auto control = std::make_shared<Control>();
  std::array<char, kMaxNameLength + 1> shown{};
  name.substr(0, kMaxNameLength).copy(shown.data(), kMaxNameLength);
  try {
    thread_ = std::thread([control, shown, body = std::move(body)]() mutable {
      // Named by the worker itself, so the name is there before its body runs.
      pthread_setname_np(pthread_self(), shown.data());
      body(*control);
      control->done_.Set();
      // What the body holds goes here, on this thread, before a worker
      // that was given up stops counting.
      body = nullptr;
      if (control->fate_.exchange(Control::kEnded) == Control::kGivenUp) {
        gGivenUpRunning.fetch_sub(1);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  control_ = std::move(control);
  return true;
}

bool StoppableThread::Running() const { return control_ != nullptr && !control_->done_.IsSet(); }

void StoppableThread::RequestStop() {
  if (control_ == nullptr) return;
  control_->stop_.request_stop();
  control_->wake_.Set();
}

bool StoppableThread::Stop(int limitMs, SteadyClock& clock) {
  if (!thread_.joinable()) return true;
  RequestStop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The worker's own thread: its owner is being freed by the last share
    // the worker held, as the worker ends. Joining itself is impossible,
    // and there is nothing to wait for once its body has returned.
    thread_.detach();
    return control_->done_.IsSet();
  }
  if (!control_->done_.Wait(limitMs, clock)) {
    // The one place a thread is given up: a worker blocked in a call that
    // no wake-up reaches (a database driver that hangs) would otherwise hold
    // its caller for good. It keeps its Control and what its body holds;
    // the caller chose a limit because the body holds nothing of its own.
    gGivenUpRunning.fetch_add(1);
    int running = Control::kRunning;
    if (control_->fate_.compare_exchange_strong(running, Control::kGivenUp)) {
      thread_.detach();
      return false;
    }
    gGivenUpRunning.fetch_sub(1);  // it ended meanwhile: joined below
  }
  thread_.join();
  return true;
}

}  // namespace platform
