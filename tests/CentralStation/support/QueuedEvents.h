#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"

namespace enginetest {

// The event alarms queued in `queue` as "event bytes/account/MAC" (the five
// event bytes and the account in upper-case hex, the MAC text), in queue
// order; the queue is emptied.
inline std::vector<std::string> TakeQueuedEvents(AlarmQueue& queue) {
  std::vector<std::string> events;
  AlarmQueueLock lock(queue);
  for (const AlarmRecPtr& rec : lock.Records()) {
    char text[64];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X/%02X%02X/%s", rec->body[18],
                  rec->body[19], rec->body[20], rec->body[21], rec->body[22], rec->body[16],
                  rec->body[17], rec->macText);
    events.push_back(text);
  }
  lock.Records().clear();
  return events;
}

}  // namespace enginetest
