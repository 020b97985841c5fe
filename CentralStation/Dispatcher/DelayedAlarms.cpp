/*
 * Handles direct mode 1's delayed alarms between the shared-alarm table and the alarm queue. Rows
 * are found by city, CSID, account and sequence, changed, written back to the table with a new
 * state, and turned into queue records. CountDown runs the ready read every third tick: it first
 * sets the due bit on queued records whose time has come, then queues the rows the table offers.
 * Abort, update and ping each work on one matching row, and an abort or update that comes after
 * delivery gets a late text. CheckDuplicateAlarm only reads the queue under its lock.
 */
#include "CentralStation/Dispatcher/DelayedAlarms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/AlarmRowFields.h"
#include "CentralStation/Alarms/SharedAlarmRows.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/HexText.h"
#include "foundation/Language.h"
#include "foundation/TextBounds.h"
#include "foundation/Trace.h"
#include "foundation/Utf16.h"

namespace {

constexpr std::uint32_t kRowSent = 2;
constexpr std::uint32_t kRowFinished = 3;
constexpr std::uint16_t kFlagsDeliveredMask = 0x000D;  // local, delivered, acknowledged
constexpr std::uint16_t kFlagsFinished = 0x001D;
constexpr std::size_t kBodyUpdateVoice = 25;           // bytes 25-26 of an update
constexpr std::size_t kBodyUpdateDelay = 37;           // bytes 37-38
constexpr int kDueAtOnceSeconds = 2;


// Each row reaches the queue as a freshly converted record.
void QueueSharedAlarm(const SharedAlarmRec& row) { AddSharedToAlarmQueue(SharedAlarmToAlarmRec(row)); }

// Appends the language text `id` to the row's description, kept within 49
// characters.
void AppendDescription(SharedAlarmRec& row, int id, const char16_t* def) {
  const std::string suffix = ToUtf8(LoadLangString(id, def));
  // The stored description may lack its terminator, so strnlen bounds it by the field size before
  // the suffix is added.
  std::string text(row.description, strnlen(row.description, sizeof row.description));
  text += suffix;
  CopyBounded(row.description, sizeof row.description, text);
}

std::uint16_t RowAccount(const SharedAlarmRec& row) {
  // Starts at 0xFFFF, which HexTextToWord may replace. Only the low 16 bits are returned.
  std::int32_t account = 0xFFFF;
  HexTextToWord(row.account, account);
  return static_cast<std::uint16_t>(account);
}

bool FindMatchingRow(std::uint16_t city, std::uint16_t csid, std::uint16_t account,
                     std::uint16_t sequence, SharedAlarmRec& row) {
  char accountText[5];
  // The table keys accounts as four upper-case hex digits, so account 0x1A2 becomes "01A2".
  std::snprintf(accountText, sizeof accountText, "%04X", account);
  // A row without a shared id counts as no match.
  return PData::GetMatchingAlarm(city, csid, accountText, sequence, row) && row.sharedId.IsSet();
}

}  // namespace

bool IsAlarmReadyToSend(const AlarmRec& rec) {
  // Outside direct mode 1, and for records that are not delayed, every record is ready.
  if (DirectMode == 1 && (rec.flags & kAlarmDelayed) != 0) return (rec.flags & kAlarmDue) != 0;
  return true;
}

void CheckAlarmDue(AlarmRec& rec, std::int64_t now) {
  // Only delayed records still without the due bit are checked, and nothing here clears the bit.
  if (DirectMode != 1 || (rec.flags & kAlarmDelayed) == 0 || (rec.flags & kAlarmDue) != 0) return;
  // A due time equal to now already counts as due.
  if (rec.dueTime <= now) rec.flags |= kAlarmDue;
}

DelayedAlarms::DelayedAlarms(CentralStation& station, AlarmQueue& queue,
                            std::function<void()> wakeOutputs)
    : station_(station), queue_(queue), wakeOutputs_(std::move(wakeOutputs)) {}

std::int64_t DelayedAlarms::SecondsNow() const {
  return std::chrono::system_clock::to_time_t(queue_.Clock().Now());
}

void DelayedAlarms::MarkDueAlarms() {
  const std::int64_t now = SecondsNow();
  bool becameDue = false;
  {
    // The due bits are set under the queue lock. The wake call runs after the lock is released.
    AlarmQueueLock lock(queue_);
    for (AlarmRecPtr& rec : lock.Records()) {
      const bool wasDue = (rec->flags & kAlarmDue) != 0;
      CheckAlarmDue(*rec, now);
      // Only a record that became due in this pass sets becameDue, so a pass with nothing new
      // wakes no one.
      becameDue = becameDue || (!wasDue && (rec->flags & kAlarmDue) != 0);
    }
  }
  if (becameDue) wakeOutputs_();
}

void DelayedAlarms::CountDown() {
  // Worked example: starting at 3, the first two calls leave 2 and 1, the third reaches 0, runs
  // the ready read and resets the count to 3.
  if (--countdown_ > 0) return;
  GetNextAutoRdyAlarm();
  countdown_ = kReadyReadTicks;
}

void DelayedAlarms::GetNextAutoRdyAlarm() {
  if (DirectMode != 1) return;
  // MarkDueAlarms runs even when the station is not ready, so queued records still become due. The
  // table is read only when the station is ready.
  MarkDueAlarms();
  if (!station_.CSReady()) return;
  PData::CheckSharedMessageQueueDB();
  const ReceiverIdentity id = station_.Settings().Identity();
  std::vector<SharedAlarmRec> rows;
  PData::GetNextReadyToSendSharedAlarm(id.city, id.csid, rows);
  const bool manual = station_.InManualMode();
  for (SharedAlarmRec& row : rows) {
    TracePrintf(0, "GetNextAutoRdyAlarm %02X-%03X-%.4s seq:%d", row.city, row.csid, row.account,
                static_cast<int>(row.sequence));
    const bool delivered = (row.flags & kAlarmDelivered) != 0;
    QueueSharedAlarm(row);
    // In manual mode, a row not yet delivered is marked delivered and acknowledged in the table
    // after its record is queued.
    if (manual && !delivered) {
      PData::UpdateSharedAlarmState(row.sharedId, row.flags | kAlarmDelivered | kAlarmAcknowledged,
                                    0);
    }
  }
}

DelayedChange DelayedAlarms::AbortDelayedAlarm(std::uint16_t city, std::uint16_t csid,
                                               std::uint16_t account, std::uint16_t sequence) {
  SharedAlarmRec row{};
  if (!FindMatchingRow(city, csid, account, sequence, row)) return DelayedChange::kNoMatch;
  // A finished row is left as it is.
  if (row.recordFlag == kRowFinished) return DelayedChange::kFinished;
  // Late means the row was sent and is already due.
  const bool late = row.recordFlag == kRowSent && (row.flags & kAlarmDue) != 0;
  if (late) {
    TracePrintf(0, "Alarm to Abort is in the automation process. Mark Late Abort.  Acct %.4s",
                row.account);
  }
  DelayedChange result = DelayedChange::kApplied;
  // The abort is also late when every bit of the delivered mask is set: flags 0x000F match, while
  // 0x0009 do not.
  if (late || (row.flags & kFlagsDeliveredMask) == kFlagsDeliveredMask) {
    result = DelayedChange::kLate;
    std::uint8_t mac[6] = {};
    // If the MAC text does not convert, the event gets a null MAC.
    const bool haveMac = MACTextToBytes(row.macText, mac);
    const ReceiverIdentity id = station_.Settings().Identity();
    GenEventAlarm(kEventDelayedAborted, RowAccount(row), row.city, row.csid,
                  haveMac ? mac : nullptr, kFlagsCommunicatorAlarm, id.receiverNumber,
                  id.groupNumber);
    AppendDescription(row, 707, u"(Aborted Late)");
  } else {
    AppendDescription(row, 684, u"(Aborted)");
  }
  // The flags are replaced, not combined, before the table and the queue see the row.
  row.flags = kFlagsFinished;
  // The row is finished in the table too, so that it is never handed to the
  // automation when its due time comes.
  PData::UpdateSharedAlarmState(row.sharedId, row.flags, 1);
  QueueSharedAlarm(row);
  return result;
}

DelayedChange DelayedAlarms::UpdateDelayedAlarm(std::uint16_t city, std::uint16_t csid,
                                                std::uint16_t account, std::uint16_t sequence,
                                                const std::uint8_t* body, const char* macText) {
  SharedAlarmRec row{};
  // With no matching row, a copy of the update's body goes to the generator, and the answer is
  // still no match.
  if (!FindMatchingRow(city, csid, account, sequence, row)) {
    std::uint8_t copy[kAlarmDataSize];
    std::memcpy(copy, body, sizeof copy);
    const ReceiverIdentity id = station_.Settings().Identity();
    GenAlarmDelayedFromUpdate(copy, macText, id.receiverNumber, id.groupNumber);
    return DelayedChange::kNoMatch;
  }
  if (row.recordFlag == kRowFinished) return DelayedChange::kFinished;
  // An update after delivery changes no body bytes. The row is finished and queued with its late
  // text, and the table state is left as it is here.
  if ((row.flags & kFlagsDeliveredMask) == kFlagsDeliveredMask) {
    AppendDescription(row, 709, u"(Updated Late)");
    row.flags = kFlagsFinished;
    QueueSharedAlarm(row);
    return DelayedChange::kLate;
  }
  AppendDescription(row, 694, u"(Updated)");
  // Only the voice, delay and type words are taken from the update. The rest of the row's body
  // stays.
  std::memcpy(row.body + kBodyUpdateVoice, body + kBodyUpdateVoice, 2);
  std::memcpy(row.body + kBodyUpdateDelay, body + kBodyUpdateDelay, 2);
  std::memcpy(row.body + kBodyTypeOffset, body + kBodyTypeOffset, 2);
  // The delay is big-endian: bytes 0x01 0x2C give 300 seconds.
  const int delay = (body[kBodyUpdateDelay] << 8) | body[kBodyUpdateDelay + 1];
  AlarmRecPtr rec = SharedAlarmToAlarmRec(row);
  const std::int64_t now = SecondsNow();
  rec->delay = delay;
  rec->dueTime = now + delay;
  // A delay of 2 seconds or less, such as bytes 0x00 0x02, makes the record due at once.
  if (delay <= kDueAtOnceSeconds) {
    rec->flags |= kAlarmDue;
  } else {
    CheckAlarmDue(*rec, now);
  }
  // A due record is marked complete and queued. A record that is not due is only written back to
  // the table.
  if ((rec->flags & kAlarmDue) != 0) {
    rec->flags |= kAlarmComplete;
    AddSharedToAlarmQueue(std::move(rec));
  } else {
    // Not complete: the ready read still hands it out when it is due.
    PData::UpdateSharedAlarmState(row.sharedId, rec->flags, 0);
  }
  return DelayedChange::kApplied;
}

PingAnswer DelayedAlarms::PingRetry(const char* macText, std::uint8_t* reply, int capacity,
                                    int& length) {
  SharedAlarmRec row{};
  // With no row, or a row without a shared id, reply and length are left untouched.
  if (!PData::GetNextPingableAlarm(macText, row) || row.sharedId.IsNone()) {
    return PingAnswer::kNoMatch;
  }
  row.flags |= kAlarmComplete;
  // The copy is limited by the stored length, the field size and the capacity, with a negative
  // capacity counting as 0. For example, a stored length of 30 with capacity 20 copies 20 bytes.
  const std::size_t stored = std::min<std::size_t>(
      {row.storedLength, sizeof row.storedMessage, static_cast<std::size_t>(std::max(capacity, 0))});
  std::memcpy(reply, row.storedMessage, stored);
  length = static_cast<int>(stored);
  // A finished row still returns its stored reply but is not queued again.
  if (row.recordFlag == kRowFinished) {
    TracePrintf(0, station_.InManualMode() ? "Ping Retry" : "CenSta: Ping Retry");
    return PingAnswer::kFinished;
  }
  // In manual mode, a queued record with the same city, CSID and account takes the row's flags,
  // now complete, in place of a second record.
  if (station_.InManualMode()) {
    AlarmQueueLock lock(queue_);
    for (AlarmRecPtr& queued : lock.Records()) {
      if (BodyWord(*queued, alarmrow::kBodyAlarmCity) == row.city &&
          BodyWord(*queued, alarmrow::kBodyAlarmCsid) == row.csid &&
          BodyWord(*queued, alarmrow::kBodyAlarmAccount) == RowAccount(row)) {
        queued->flags = static_cast<std::uint16_t>(row.flags);
        lock.Keep(*queued);
        return PingAnswer::kQueued;
      }
    }
  }
  // Otherwise the row is queued as a new record.
  QueueSharedAlarm(row);
  return PingAnswer::kQueued;
}

DuplicateCheck DelayedAlarms::CheckDuplicateAlarm(std::uint16_t city, std::uint16_t csid,
                                                 std::uint16_t account, std::uint16_t sequence,
                                                 std::uint16_t type, JournalTicket& firstKept) {
  // Two records match only when city, CSID, account, sequence and message type are all equal.
  auto same = [&](const AlarmRecPtr& rec) {
    return BodyWord(*rec, kBodyCityOffset) == city && BodyWord(*rec, kBodyCSIDOffset) == csid &&
           BodyWord(*rec, kBodyAccountOffset) == account &&
           BodyWord(*rec, kBodySequenceOffset) == sequence && rec->messageType == type;
  };
  AlarmQueueLock lock(queue_);
  const std::vector<AlarmRecPtr>& queued = lock.Records();
  const std::vector<HeldAlarm>& awaiting = lock.AwaitingJournal();
  // An empty queue with an empty awaiting list answers before any comparison.
  if (queued.empty() && awaiting.empty()) return DuplicateCheck::kNothingQueued;
  // Queued records are searched first, so a match in both places reports a plain duplicate.
  if (std::any_of(queued.begin(), queued.end(), same)) return DuplicateCheck::kDuplicate;
  // The first may yet be taken out, unkept: acknowledging its repeat before
  // it is kept could lose the alarm.
  for (const HeldAlarm& held : awaiting) {
    if (same(held.rec)) {
      // firstKept is set only for this answer and is left untouched otherwise.
      firstKept = held.entry.SameEntry();
      return DuplicateCheck::kDuplicateNotKeptYet;
    }
  }
  return DuplicateCheck::kNotDuplicate;
}
