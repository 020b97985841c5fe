#include "CentralStation/Dispatcher/AlarmSave.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmHistoryRows.h"
#include "CentralStation/Alarms/SourceAnswers.h"
#include "data/PData.h"
#include "foundation/Language.h"
#include "foundation/TextBounds.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"

namespace {

constexpr int kTextDeviceTimeout = 695;
// Delivered and acknowledged: the automation is done with the record.
constexpr std::uint16_t kAutomationDone = kAlarmDelivered | kAlarmAcknowledged;
// Local, acknowledged and delivered (0x000D): what a delayed alarm has once
// the automation took it and only the device's confirmation is missing.
constexpr std::uint16_t kAwaitingDevice = kAlarmLocal | kAutomationDone;

bool PastDeviceTimeout(const AlarmRec& rec, std::int64_t now) {
  return now - rec.dueTime > kDeviceTimeoutSeconds;
}

// A delayed alarm the automation has but the device never confirmed is
// completed with the note in its description.
void EndUnconfirmedDelayedAlarm(AlarmRec& rec, std::int64_t now) {
  if (rec.messageType != kRecTypeDelayed) return;
  if ((rec.flags & kAwaitingDevice) != kAwaitingDevice || (rec.flags & kAlarmComplete)) return;
  if (!PastDeviceTimeout(rec, now)) return;
  std::string text(rec.description, strnlen(rec.description, sizeof rec.description));
  text += ToUtf8(LoadLangString(kTextDeviceTimeout, u"(Device Timeout)"));
  CopyBounded(rec.description, sizeof rec.description, text);
  rec.flags |= kAlarmComplete;
}

bool Removable(const AlarmRec& rec, const AlarmSaveSettings& settings, std::int64_t now) {
  if (rec.sharedRowOwed != 0) return false;  // only it knows the automation took the alarm
  if (AlarmMayBeRemoved(rec.flags)) return true;
  if (settings.directMode == 1 && rec.delay > 0 && (rec.flags & kAlarmSaveMask) == 0 &&
      PastDeviceTimeout(rec, now)) {
    return true;
  }
  // A relayed acknowledgement that failed never completes the usual way;
  // it goes once its history is kept and the automation is done with it.
  return settings.autoAckMode == 1 && rec.automationState < 0 && (rec.flags & kAlarmSaved) &&
         !(rec.flags & kAlarmPending) && (rec.flags & kAutomationDone) == kAutomationDone;
}

// Records examined per hold of the queue lock while a batch is collected:
// between two holds the automation and the producers get the lock.
constexpr std::size_t kCollectStep = 64;

// The collected rows go to the history, without the queue lock, with
// `watch` (may be null) told when the call begins and ends; returns each
// row's status.
std::vector<SQLUSMALLINT> StoreRows(const std::vector<AlarmHistoryRow>& rows, SaveWatch* watch) {
  std::vector<SQLUSMALLINT> statuses(rows.size(), SQL_PARAM_UNUSED);
  std::size_t processed = 0;
  if (watch != nullptr) watch->Begin(rows.size());
  const bool ok = PData::SaveAlarmRecsArray(rows, processed, statuses);
  if (watch != nullptr) watch->End(ok);
  TracePrintf(0, ok ? "CenSta: SaveAlarmInfoArray OK" : "CenSta: SaveAlarmInfoArray Fail");
  return statuses;
}

// Gives the saved bit to every collected record still queued whose row was
// stored (`stored` true for all when no history is kept), found again by
// its id; returns how many.
std::size_t MarkSaved(AlarmQueueLock& lock, const std::vector<std::uint64_t>& collected,
                      const std::vector<bool>& stored) {
  std::vector<AlarmRecPtr>& records = lock.Records();
  std::size_t marked = 0;
  for (std::size_t k = 0; k < collected.size(); ++k) {
    if (!stored[k]) continue;
    const std::size_t at = lock.FirstFrom(collected[k]);
    if (at == records.size() || records[at]->id != collected[k]) continue;  // gone meanwhile
    records[at]->flags |= kAlarmSaved;
    ++marked;
  }
  return marked;
}

// The rows owed an ACK, in turn, without the queue lock; the first that
// fails ends them (the database fails: the rest wait for a later run with
// it). Returns how many were tried, the failed one last; `acked` counts
// those that have everything now.
std::size_t UpdateSharedRows(std::vector<SharedRowAck>& acks, std::size_t& acked) {
  std::size_t tried = 0;
  while (tried < acks.size()) {
    SharedRowAck& ack = acks[tried++];
    if (!UpdateSharedRow(ack)) {
      TracePrintf(0, "CenSta: HandleAlarmSave shared alarm %g not updated, tried again later",
                  ack.row.value());
      break;
    }
    ++acked;
  }
  return tried;
}

// One pass: how many records it collected, how many of them it stored and
// how many records it removed; how many shared-alarm rows got their ACK,
// and whether one failed.
struct SavePassResult {
  std::size_t collected = 0;
  std::size_t marked = 0;
  std::size_t freed = 0;
  std::size_t rowsAcked = 0;
  bool rowFailed = false;
};

SavePassResult SavePass(AlarmQueue& queue, const AlarmSaveSettings& settings, SaveWatch* watch) {
  if (!settings.databaseUp) return {};
  const bool historyOn = settings.historySave != kHistorySaveOff;
  const std::int64_t now = std::chrono::system_clock::to_time_t(queue.Clock().Now());
  std::vector<AlarmHistoryRow> rows;
  std::vector<std::uint64_t> collected;  // the ids of the collected records
  std::vector<SharedRowAck> rowAcks;     // the rows owed an ACK
  // The batch is collected in short holds of the lock; each hold goes on
  // from the first record after the last one examined (by id, so records
  // dropped or removed meanwhile are simply not met).
  std::uint64_t from = 0;
  for (bool first = true;; first = false) {
    AlarmQueueLock lock(queue);
    std::vector<AlarmRecPtr>& records = lock.Records();
    if (first) {
      if (records.empty()) return {};
      const std::size_t batch = std::min(records.size(), kAlarmHistoryBatchSize);
      try {
        if (historyOn) rows.reserve(batch);
        collected.reserve(batch);
      } catch (const std::bad_alloc&) {
        TracePrintf(0, "CenSta: HandleAlarmSave Memory alloc failed");
        return {};
      }
    }
    std::size_t at = lock.FirstFrom(from);
    const std::size_t stop = std::min(records.size(), at + kCollectStep);
    for (; at < stop && collected.size() < kAlarmHistoryBatchSize; ++at) {
      AlarmRec& rec = *records[at];
      // A record whose row is owed the ACK is left as it is until the row
      // has it.
      if (rec.sharedRowOwed != 0) {
        rowAcks.push_back(TakeSharedRowAck(rec));
        continue;
      }
      if (settings.directMode == 1) EndUnconfirmedDelayedAlarm(rec, now);
      if (!AlarmMayBeSaved(rec.flags)) continue;
      collected.push_back(rec.id);
      if (historyOn) AlarmRecToHistoryRow(rec, static_cast<std::int32_t>(at), rows.emplace_back());
    }
    if (at == records.size() || collected.size() == kAlarmHistoryBatchSize) {
      queue.SetUnsavedCount(static_cast<int>(records.size() - at + collected.size()));
      break;
    }
    from = records[at - 1]->id + 1;
  }

  // The database calls run without the queue lock, so that producers and
  // the automation never wait for them.
  std::size_t rowsAcked = 0;
  const std::size_t rowsTried = UpdateSharedRows(rowAcks, rowsAcked);
  std::vector<bool> stored(collected.size(), true);
  if (!collected.empty() && historyOn) {
    const std::vector<SQLUSMALLINT> statuses = StoreRows(rows, watch);
    for (std::size_t k = 0; k < stored.size(); ++k) stored[k] = AlarmHistoryRowStored(statuses[k]);
  }

  std::size_t marked = 0;
  // The removed records are forgotten by the journal and freed once the
  // lock is let go.
  const RemovedAlarms freed = [&] {
    AlarmQueueLock lock(queue);
    for (std::size_t k = 0; k < rowsTried; ++k) SettleSharedRowAck(lock, rowAcks[k]);
    marked = MarkSaved(lock, collected, stored);
    if (settings.showMetric && historyOn) queue.Metrics().saved += static_cast<std::uint32_t>(marked);
    queue.SetUnsavedCount(queue.UnsavedCount() - static_cast<int>(marked));
    RemovedAlarms removed = lock.RemoveIf([&](const AlarmRec& rec) { return Removable(rec, settings, now); });
    queue.GetAlarmQueueLevel();
    return removed;
  }();
  TracePrintf(0, "CenSta: HandleAlarmSave freed %d alarms", static_cast<int>(freed.size()));
  return {collected.size(), marked, freed.size(), rowsAcked, rowsAcked < rowsTried};
}

}  // namespace

bool HandleAlarmSave(AlarmQueue& queue, const AlarmSaveSettings& settings, SaveWatch* watch) {
  return SavePass(queue, settings, watch).collected > 0;
}

void RunAlarmSave(AlarmQueue& queue, const std::function<AlarmSaveSettings()>& settingsNow,
                  const std::function<bool(int pauseMs)>& goOn, SaveWatch* watch) {
  int idlePasses = 0;
  for (;;) {
    const AlarmSaveSettings settings = settingsNow();
    if (!settings.databaseUp) return;
    const SavePassResult pass = SavePass(queue, settings, watch);
    const bool progress = pass.marked > 0 || pass.freed > 0 || pass.rowsAcked > 0;
    if (pass.rowFailed) return;  // a later run tries the row again, not a loop of calls
    if (pass.collected > 0 && !progress) return;  // the database refused the batch
    idlePasses = progress ? 0 : idlePasses + 1;
    if (idlePasses >= kAlarmSaveIdlePasses) return;
    if (!goOn(pass.collected == kAlarmHistoryBatchSize ? 0 : kAlarmSavePauseMs)) return;
  }
}

bool GetAlarmMemoryList(AlarmQueue& queue, std::vector<LatestMessageRec>& list,
                        std::size_t capacity) {
  if (list.size() >= capacity) return false;
  std::vector<LatestMessageRec> latest;  // newest first
  {
    AlarmQueueLock lock(queue);
    const std::vector<AlarmRecPtr>& records = lock.Records();
    for (std::size_t i = records.size(); i-- > 0 && list.size() + latest.size() < capacity;) {
      const AlarmRec& rec = *records[i];
      if ((rec.flags & kAlarmSaveMask) != kAlarmSaveMask) continue;
      LatestMessageRec& entry = latest.emplace_back();
      CopyBounded(entry.line, sizeof entry.line,
                  std::string_view(rec.displayText, strnlen(rec.displayText, sizeof rec.displayText)));
      CopyBounded(entry.second, sizeof entry.second,
                  std::string_view(rec.automationText,
                                   strnlen(rec.automationText, sizeof rec.automationText)));
    }
  }
  list.insert(list.begin(), latest.rbegin(), latest.rend());
  return !latest.empty();
}
