#include "platform/StoppableThread.h"

namespace platform {

StoppableThread::~StoppableThread() { Stop(); }

bool StoppableThread::Start(std::function<void(Control&)> body) {
  if (Running()) return false;
  if (thread_.joinable()) thread_.join();  // an earlier worker that has ended
  control_ = std::make_shared<Control>();
  thread_ = std::thread([control = control_, body = std::move(body)] {
    body(*control);
    control->done_.Set();
  });
  return true;
}

bool StoppableThread::Running() const { return control_ != nullptr && !control_->done_.IsSet(); }

void StoppableThread::RequestStop() {
  if (control_ == nullptr) return;
  control_->stop_.store(true);
  control_->wake_.Set();
}

bool StoppableThread::Stop(int limitMs) {
  if (!thread_.joinable()) return true;
  RequestStop();
  if (!control_->done_.Wait(limitMs)) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

}  // namespace platform
