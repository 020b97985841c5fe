#pragma once
#include <cstddef>
#include <functional>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/SaveWatch.h"
#include "data/DbRecords.h"

// The alarm-save pass: stores the finished records of the alarm queue in
// the alarm history in batches and removes the records that are saved and
// done. The dispatcher runs it on its own short-lived thread, at most one
// pass at a time, and sets its done event after each pass.

// The history-save setting that stores no history.
inline constexpr int kHistorySaveOff = 2;
// A delayed alarm that the device has not confirmed this long after its due
// time is given up (direct mode 1).
inline constexpr int kDeviceTimeoutSeconds = 600;

// The dispatcher's settings a pass depends on.
struct AlarmSaveSettings {
  bool databaseUp = false;  // the dispatcher's last database test
  int historySave = 1;      // ALARMHISTORY_SAVE_; 2 = store no history
  int directMode = 0;       // DirectMode
  bool showMetric = false;  // ShowMetric
  int autoAckMode = 0;      // AUTO_ACK_MODE_
};

// One pass over `queue`: with the database down, nothing. Otherwise, from the
// oldest record until 1000 are collected: a record whose shared-alarm row is
// owed the automation's ACK (SourceAnswers.h) is only taken for its row's
// update and otherwise left alone; in direct mode 1 a delayed alarm
// (0x201) delivered and acknowledged but not complete whose due time is
// more than 600 s past gets "(Device Timeout)" (text 695) appended to its
// description and becomes complete; every record that may be saved is
// collected. The waiting-to-save count becomes the records not examined
// plus the collected. All that in short holds of the queue lock (a few
// dozen records each, going on by record id); then, without it, the owed
// rows are updated in turn, the first failure ending them (traced; each
// record is settled by what went through, in the hold below), and the
// collected rows (copies) go to PData::SaveAlarmRecsArray (history save 2:
// no call, every collected record counts as stored); under the lock again
// each collected record still queued, found by its id, gets the saved bit by its own row's
// status, so a failed or partial batch neither loses nor repeats history,
// and the saved metric counts them (showMetric, history on). Then every
// removable record goes (AlarmRec.h's
// rule, never one whose row is still owed its ACK; in direct mode 1 also a
// record with a delay, none of 0x0019 and a
// due time more than 600 s past; with AUTO_ACK_MODE_ 1 also a failed relay,
// automation state below 0, that is saved, not pending, delivered and
// acknowledged), the level is evaluated again and "CenSta: HandleAlarmSave
// freed %d alarms" traced. Returns whether a batch of at least one record
// was collected and handed over. `watch` (may be null) is told when the
// database call begins and ends.
bool HandleAlarmSave(AlarmQueue& queue, const AlarmSaveSettings& settings,
                     SaveWatch* watch = nullptr);

// The alarm-save thread's run: HandleAlarmSave passes, each with the
// settings `settingsNow` gives before it (none while the database is down),
// for as long as alarms keep being finished. So the save keeps up with a
// stream of alarms, storing them as they come and removing them as the
// automation finishes them, instead of a batch a period while the rest
// fills the queue up to its save backlog (level 2, where communicators are
// refused). After a pass that stored a whole batch the next one follows at
// once; after a smaller one it follows kAlarmSavePauseMs later, so that a
// stream is stored in batches rather than a row or two a pass. The run ends
// when `goOn(pause)`, called before each further pass with the pause to
// wait, returns false (a stop was asked; `settingsNow` is then not asked
// again); when a pass collected records but stored and removed none (the
// database refused the batch: the next periodic start tries again, rather
// than a loop of failing calls); after a pass in which a row's update
// failed (the same way: a later run, the period's or the one the next ACK
// starts, tries it again); and after kAlarmSaveIdlePasses passes in a
// row found nothing to store or remove (nothing finished meanwhile: the
// queue is empty, or the automation takes nothing).
inline constexpr int kAlarmSavePauseMs = 50;
inline constexpr int kAlarmSaveIdlePasses = 40;
void RunAlarmSave(AlarmQueue& queue, const std::function<AlarmSaveSettings()>& settingsNow,
                  const std::function<bool(int pauseMs)>& goOn, SaveWatch* watch = nullptr);

// The console's alarm memory: under the queue lock, walks from the newest
// record to the oldest and puts each record that may be saved ((flags &
// 0x0019) = 0x0019) at the front of `list` as its display text (59
// characters) and automation text (49), until `list` holds `capacity`
// entries; so a list that was empty ends with the latest such alarms in
// arrival order. Returns true when at least one entry was added.
bool GetAlarmMemoryList(AlarmQueue& queue, std::vector<LatestMessageRec>& list,
                        std::size_t capacity);
