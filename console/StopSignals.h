#pragma once
#include <csignal>
#include <iterator>

#include <QObject>

#include "platform/UniqueFd.h"

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a system shutdown, a Ctrl-C, a closed
// terminal or session) as a signal of the main thread, so that they end the
// program in its own order, as File -> Exit does, instead of killing it
// with the engine running. The handler, which may run on any thread, only
// writes the signal's number to a pipe; the pipe's read end is watched by
// the event loop. The signals are not blocked, so the programs the console
// starts get them as usual. One per process, made after the application
// object; the handlers it replaced are put back when it goes.
class StopSignals final : public QObject {
  Q_OBJECT
 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // False when the pipe or a handler could not be set up: the signals then
  // keep the handling they had.
  bool Watching() const { return watching_; }
  // The signal's name as the trace writes it ("SIGTERM").
  static const char* Name(int signal);

 signals:
  // A stop signal arrived (once per signal received).
  void received(int signal);

 private:
  void ReadPending();

  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  platform::UniqueFd read_, write_;
  QSocketNotifier* notifier_ = nullptr;
  struct sigaction previous_[std::size(kSignals)] = {};
  bool installed_[std::size(kSignals)] = {};
  bool watching_ = false;
};
