#pragma once
#include <cstdint>
#include <functional>

#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Listeners/PCSHooks.h"

class AlarmQueue;
class CentralStation;

// Direct mode 1: the delayed alarms. The receiver holds them in the
// shared-alarm table (states: db/create.sql) and queues them when they are
// due, aborted, updated or asked for by a communicator's ping; it also
// answers whether an alarm is queued already. A part of the engine's
// station, which owns it; the listeners (through the station's hooks) and
// the dispatcher thread call it.
//
// Threads: any; the queue lock guards the records. The tick's countdown is
// the dispatcher thread's.
class DelayedAlarms {
 public:
  // `station` and `queue` (its queue) must outlive this; `wakeOutputs`
  // wakes the dispatcher and the TCP automation server for a record that
  // became due.
  DelayedAlarms(CentralStation& station, AlarmQueue& queue, std::function<void()> wakeOutputs);
  DelayedAlarms(const DelayedAlarms&) = delete;
  DelayedAlarms& operator=(const DelayedAlarms&) = delete;

  // On the tick: every third one, GetNextAutoRdyAlarm.
  void CountDown();
  // Gives the queued delayed records whose due time has come their due bit
  // (a record a ping queued early is sent once due), then queues the
  // shared alarms the table has ready.
  void GetNextAutoRdyAlarm();
  DelayedChange AbortDelayedAlarm(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
                                  std::uint16_t sequence);
  // A row that matches nothing makes a new alarm from the update. `body`
  // holds the update's 41 bytes.
  DelayedChange UpdateDelayedAlarm(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
                                   std::uint16_t sequence, const std::uint8_t* body,
                                   const char* macText);
  // A ping from `macText`: unless no row waits for it, the row's stored
  // reply replaced reply[capacity] (its length in `length`).
  PingAnswer PingRetry(const char* macText, std::uint8_t* reply, int capacity, int& length);
  DuplicateCheck CheckDuplicateAlarm(std::uint16_t city, std::uint16_t csid,
                                     std::uint16_t account, std::uint16_t sequence,
                                     std::uint16_t type, JournalTicket& firstKept);

 private:
  // The due bit for every queued delayed record whose due time has come;
  // wakes the automation outputs when one became due.
  void MarkDueAlarms();
  // Seconds since 1970 by the queue's clock.
  std::int64_t SecondsNow() const;

  // Ticks from one ready read to the next.
  static constexpr int kReadyReadTicks = 3;

  CentralStation& station_;
  AlarmQueue& queue_;
  const std::function<void()> wakeOutputs_;
  int countdown_ = kReadyReadTicks;  // written by the dispatcher thread only
};

// Whether a record may go to the automation now: in direct mode 1 a
// delayed record only once its due bit is set.
bool IsAlarmReadyToSend(const AlarmRec& rec);
// Direct mode 1: gives a delayed record without the due bit whose due time
// (seconds since 1970) has come by `now` the due bit.
void CheckAlarmDue(AlarmRec& rec, std::int64_t now);
