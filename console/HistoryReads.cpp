#include "console/HistoryReads.h"

#include <algorithm>
#include <system_error>

HistoryReads::~HistoryReads() { StopAll(); }

bool HistoryReads::Start(Read read) {
  for (Running& running : reads_) running.thread.request_stop();
  std::erase_if(reads_, [](Running& running) {
    if (!running.done->load()) return false;
    running.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    reads_.push_back({std::jthread([read = std::move(read), done](std::stop_token stop) {
                        read(stop);
                        done->store(true);
                      }),
                      done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void HistoryReads::StopAll() {
  for (Running& running : reads_) running.thread.request_stop();
  reads_.clear();  // each jthread joins as it goes
}
