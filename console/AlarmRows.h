#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/AlarmRec.h"

// The alarm sheets' row logic, free of widgets.

// One row of the connections grid, all texts, made from one alarm record:
// MAC, CS ID (empty), City ID (empty), SSGGG, account, last heard, device
// IP, port, status, data, automation port, automation response.
inline constexpr int kAlarmCommColumns = 12;
inline constexpr int kAlarmCommStatusColumn = 8;  // zero-based
using AlarmCommRow = std::array<std::string, kAlarmCommColumns>;
AlarmCommRow MakeAlarmCommRow(const AlarmRec& rec);

// How the status cell is drawn, by the record's automation state.
enum class StatusShade { kGreen, kSilver };
StatusShade StatusShadeFor(int automationState);

// The first record waiting for an operator: not acknowledged and ready to
// send (a delayed record only once it is due). -1 when none waits.
int FirstWaitingAlarm(const std::vector<AlarmRecPtr>& records);

// The connections grid's rows of every queued record, in queue order, with
// each record's automation state: copied under the queue lock when it is
// free at once (true), else nothing is copied (false). The lock is never
// waited for and is released before this returns.
struct AlarmCommCopy {
  AlarmCommRow texts;
  int automationState = 0;
};
bool CopyAlarmCommRows(AlarmQueue& queue, std::vector<AlarmCommCopy>& rows);

// The display and description texts of the first waiting record, copied
// under the queue lock when it is free at once. `busy` is set when the lock
// was taken by someone else; false is returned when nothing waits or the
// lock was busy.
bool CopyWaitingAlarm(AlarmQueue& queue, std::string& display, std::string& description, bool& busy);

// Display Next: under the queue lock, marks the first waiting record
// (MarkAlarmDisplayed) and tells the journal. False when none waits.
bool DisplayWaitingAlarm(AlarmQueue& queue);

// Display Next's marks on the record: acknowledged and delivered, and
// complete as well when it has a shared-alarm row.
void MarkAlarmDisplayed(AlarmRec& rec);

// The history reads' busy rule: while a read runs, calls are refused; the
// 11th refusal in a row gives the read up (the next call may start one).
// A read starts only while the database is up.
class AlarmHistoryGate {
 public:
  // True when a read may start now (the caller starts it and calls
  // Started); false otherwise.
  bool MayStart(bool databaseOK);
  void Started() { busy_ = true; }
  void Finished() { busy_ = false; }
  bool Busy() const { return busy_; }

 private:
  bool busy_ = false;
  int refused_ = 0;
};

// The automation traffic memo's trim: above 3000 lines the first 500 go
// before the next line is added. How many lines to drop before adding.
int MemoLinesToDrop(int lineCount);
