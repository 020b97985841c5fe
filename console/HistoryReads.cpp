/*
 * Runs each history read on a thread this object owns. Starting a new read asks every older read
 * to stop. Threads are joined as they are removed from the list.
 */
#include "console/HistoryReads.h"

#include <utility>

HistoryReads::~HistoryReads() { StopAll(); }

bool HistoryReads::Start(Read read) {
  for (auto& running : reads_) running->RequestStop();
  // Those that ended are joined as they go.
  std::erase_if(reads_, [](const auto& running) { return !running->Running(); });
  auto thread = std::make_unique<platform::StoppableThread>();
  // The read is moved into the thread's function and gets the thread's stop token.
  if (!thread->Start("History Read",
                     [read = std::move(read)](platform::StoppableThread::Control& control) {
                       read(control.StopToken());
                     })) {
    return false;
  }
  reads_.push_back(std::move(thread));
  return true;
}

void HistoryReads::StopAll() {
  for (auto& running : reads_) running->RequestStop();
  reads_.clear();  // each joins as it goes
}
