#include "console/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QSocketNotifier>

namespace {

// The pipe's write end for the handler; -1 while no StopSignals watches.
std::atomic<int> gSignalPipe{-1};

// Async-signal-safe: one write of one byte, errno kept. A full pipe drops
// the byte; the ones already in it end the program all the same.
void OnStopSignal(int signal) {
  const int saved = errno;
  const int fd = gSignalPipe.load();
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  int fds[2];
  if (gSignalPipe.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_.Reset(fds[0]);
  write_.Reset(fds[1]);
  gSignalPipe.store(write_.Get());
  notifier_ = new QSocketNotifier(read_.Get(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::ReadPending);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  watching_ = true;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    installed_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
    watching_ = watching_ && installed_[i];
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  if (write_.Get() >= 0) gSignalPipe.store(-1);
}

const char* StopSignals::Name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void StopSignals::ReadPending() {
  unsigned char numbers[16];
  ssize_t n = 0;
  while ((n = ::read(read_.Get(), numbers, sizeof numbers)) > 0) {
    for (ssize_t i = 0; i < n; ++i) emit received(numbers[i]);
  }
}
