#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>

#include "platform/Clock.h"

// Names a history save that waits long for the database, as when a
// primary waits for a synchronous standby that is gone: the alarm-save
// pass says when its database call begins and ends, and the dispatcher's
// tick checks on it. A save that has waited longer than the limit is named
// once, in the trace and the service's journal, with what it waits for;
// once named, its end is named too, with how long it took.
//
// Threads: Begin and End on the save thread, Check on the dispatcher's;
// lock_ guards the fields. The station shares the watch with its save
// runs, so a run given up at a stop still finds it.
class SaveWatch {
 public:
  // `clock` must outlive the watch.
  SaveWatch(const platform::Clock& clock, std::chrono::milliseconds limit);
  SaveWatch(const SaveWatch&) = delete;
  SaveWatch& operator=(const SaveWatch&) = delete;

  // A save of `alarms` alarms goes to the database now.
  void Begin(std::size_t alarms);
  // The save's call has returned (`stored`: the call stored every row).
  // Writes "CenSta: History save of N alarms ended after S s: stored" (or
  // "not all stored") when the save was named.
  void End(bool stored);
  // Once the running save has waited longer than the limit, writes
  // "CenSta: History save of N alarms has waited S s for the database
  // "<data source>" to store them", once a save.
  void Check();

 private:
  const platform::Clock& clock_;
  const std::chrono::milliseconds limit_;
  std::mutex lock_;
  bool running_ = false;
  bool named_ = false;
  std::size_t alarms_ = 0;
  std::chrono::system_clock::time_point began_;
};
