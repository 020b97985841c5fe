#include "CentralStation/Alarms/AlarmQueue.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "CentralStation/Alarms/AlarmLogs.h"
#include "CentralStation/Alarms/SharedAlarmRows.h"
#include "CentralStation/Alarms/SourceAnswers.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/Trace.h"
#include "platform/Random.h"
#include "platform/Sinks.h"

platform::InstanceSlot<AlarmQueue> gpAlarmQueue;

namespace {

// The record's prefix length, automation text, display text and
// description, by the line settings its owner gave the queue.
void FormatAlarmLines(AlarmRec& rec, const AlarmLineSettings& settings) {
  FormatAutomationMessage(rec, settings);
}

constexpr std::uint32_t kRowFinished = 3;

// The position of the first of `records` (in rising id order) whose id is
// `id` or above.
std::size_t FirstWithIdFrom(const std::vector<AlarmRecPtr>& records, std::uint64_t id) {
  const auto it = std::lower_bound(records.begin(), records.end(), id,
                                   [](const AlarmRecPtr& rec, std::uint64_t value) { return rec->id < value; });
  return static_cast<std::size_t>(it - records.begin());
}

// A record with a row in the shared-alarm table is kept there, except
// while its row is still to be told of the automation's ACK
// (SourceAnswers.h), which only the record knows.
bool KeptByItsRow(const AlarmRec& rec) { return rec.sharedId.IsSet() && rec.sharedRowOwed == 0; }

// One that holds its sender's connection has not been acknowledged to it
// yet (the automation's acknowledgement is relayed), and is kept from that
// acknowledgement on, before it is relayed (KeepOnDisk).
bool Journaled(const AlarmRec& rec) { return !KeptByItsRow(rec) && rec.socket < 0; }

// Gives a record without a record key a random one. Without a random
// source the key stays zero: the history then keeps the row without one,
// as a row that never repeats.
void GiveRecordKey(AlarmRec& rec) {
  if (std::any_of(std::begin(rec.recordKey), std::end(rec.recordKey),
                  [](std::uint8_t b) { return b != 0; })) {
    return;
  }
  if (!platform::FillRandom(rec.recordKey, sizeof rec.recordKey)) {
    std::memset(rec.recordKey, 0, sizeof rec.recordKey);
  }
}

// Stores a delayed (0x201) or update (0x401) alarm in the shared-alarm table
// and answers the row id (kDuplicate for a duplicate row). An update
// stored in manual mode is stored delivered, acknowledged and finished: no
// automation will take it from the table.
DbResult<DbId> SaveSharedAlarm(const AlarmRec& rec, bool manual) {
  SharedAlarmRec row;
  AlarmRecToSharedAlarm(rec, row);
  if (manual && rec.messageType == kRecTypeUpdate) {
    row.flags |= kAlarmDelivered | kAlarmAcknowledged;
    row.recordFlag = kRowFinished;
  }
  return PData::SaveSharedAlarmRec(row);
}

int StoreDelayedAlarm(AlarmRec& rec, bool manual) {
  const DbResult<DbId> id = SaveSharedAlarm(rec, manual);
  if (id.Ok()) {
    rec.sharedId = id.Value();
    TracePrintf(0, "Save Delayed Alarm");
    return kAlarmQueued;
  }
  if (id.status() == DbStatus::kDuplicate) {
    TracePrintf(0, "Error Saving Delayed Alarm - duplicate in database");
    return kAlarmSaveDuplicate;
  }
  TracePrintf(0, "Error Saving Delayed Alarm");
  return kAlarmSaveFailed;
}

}  // namespace

std::uint16_t GetRxLineNumber(int csid, const RxLineConfig& config) {
  int line = config.rxLine;
  if (config.csidRanges && csid > config.primaryCsid) line += csid - config.primaryCsid;
  return static_cast<std::uint16_t>(line);
}

AlarmQueue::AlarmQueue(const platform::Clock& clock) : clock_(clock) {
  records_.reserve(kAlarmQueueCapacity);
}

AlarmQueue::~AlarmQueue() { Free(); }

void AlarmQueue::SetNewAlarmEvent(platform::Event* event) { newAlarmEvent_.store(event); }

void AlarmQueue::SetAutomationAlarmEvent(platform::Event* event) {
  automationAlarmEvent_.store(event);
}

void AlarmQueue::SetAlarmSaveStarter(std::function<void()> startAlarmSave) {
  std::lock_guard lock(settingsLock_);
  startAlarmSave_ = std::move(startAlarmSave);
}

void AlarmQueue::SetManualModeQuery(std::function<bool()> inManualMode) {
  std::lock_guard lock(queueLock_);
  inManualMode_ = std::move(inManualMode);
}

void AlarmQueue::SetRxLineConfig(const RxLineConfig& config) {
  std::lock_guard lock(settingsLock_);
  rxLine_ = config;
}

RxLineConfig AlarmQueue::GetRxLineConfig() const {
  std::lock_guard lock(settingsLock_);
  return rxLine_;
}

void AlarmQueue::SetLineSettings(const AlarmLineSettings& settings) {
  std::lock_guard lock(settingsLock_);
  lineSettings_ = settings;
}

AlarmLineSettings AlarmQueue::GetLineSettings() const {
  std::lock_guard lock(settingsLock_);
  return lineSettings_;
}

int AlarmQueue::KeepInJournal(const std::string& path) {
  std::lock_guard lock(queueLock_);
  if (freed_) return -1;
  journalPath_ = path;
  journalWanted_.store(true);
  const int restored = OpenJournal();
  if (restored < 0) {
    TracePrintf(0, "CenSta: AlarmJournal %s cannot be written: %s", path.c_str(),
                journalError_.c_str());
    platform::PostServiceText(AlarmJournalUnwritableText(journalError_));
    return -1;
  }
  if (restored > 0) TracePrintf(0, "CenSta: AlarmJournal restored %d alarms", restored);
  return restored;
}

int AlarmQueue::OpenJournal() {
  int restored = 0;
  if (journalLock_ == nullptr) {
    // Another receiver on this program folder owns the file: reading it
    // would send that receiver's alarms twice, and making it anew would
    // take the file from under its writes.
    int error = 0;
    switch (platform::FileLock::Take(journalPath_ + ".lock", journalLock_, error)) {
      case platform::FileLock::Result::kTaken: break;
      case platform::FileLock::Result::kHeld:
        journalError_ = "in use by another receiver on this program folder";
        return -1;
      case platform::FileLock::Result::kFailed:
        journalError_ = std::string("its lock file: ") + std::strerror(error);
        return -1;
    }
    restored = RestoreJournal();
  }
  return CreateJournal() ? restored : -1;
}

int AlarmQueue::RestoreJournal() {
  AlarmJournalRead read = ReadAlarmJournal(journalPath_, clock_);
  if (read.damaged) {
    TracePrintf(0,
                "CenSta: AlarmJournal %s damaged at byte %lld, %d damaged parts (%lld bytes) "
                "skipped, %d alarms kept, moved to %s",
                journalPath_.c_str(), read.damagedAt, read.skippedParts, read.skippedBytes,
                static_cast<int>(read.records.size()),
                read.movedTo.empty() ? "(not moved)" : read.movedTo.c_str());
    platform::PostServiceText(AlarmJournalDamagedText(read));
  }
  const int restored = static_cast<int>(read.records.size());
  for (AlarmRecPtr& rec : read.records) {
    rec->flags &= static_cast<std::uint16_t>(~kAlarmPending);
    // A record of a row is kept only from the ACK's mark on: its body and
    // flags are as the mark left them, and tell what the row is owed.
    rec->sharedRowOwed = SharedRowOwedByAck(*rec, BodyWord(*rec, kBodyTypeOffset));
    GiveRecordKey(*rec);
    Append(std::move(rec), {});
  }
  return restored;
}

bool AlarmQueue::CreateJournal() {
  std::vector<const AlarmRec*> kept;
  for (const AlarmRecPtr& rec : records_) {
    if (Journaled(*rec)) kept.push_back(rec.get());
  }
  std::string error;
  std::unique_ptr<AlarmJournal> journal = AlarmJournal::Create(journalPath_, kept, error);
  if (journal == nullptr) {
    journalError_ = error;
    return false;
  }
  journal_ = std::move(journal);
  readyJournal_.store(journal_);
  journalError_.clear();
  return true;
}

bool AlarmQueue::JournalReady() const {
  if (!journalWanted_.load()) return true;
  const std::shared_ptr<AlarmJournal> journal = readyJournal_.load();
  return journal != nullptr && journal->Writable();
}

std::string AlarmQueue::JournalProblem() const {
  std::lock_guard lock(queueLock_);
  if (journalPath_.empty()) return {};
  if (journal_ == nullptr) return journalError_;
  return journal_->Writable() ? std::string() : std::string("its last write failed");
}

void AlarmQueue::RetryJournal() {
  std::lock_guard lock(queueLock_);
  if (journalPath_.empty() || freed_) return;
  if (journal_ != nullptr) {
    journal_->Retry();
  } else if (const int restored = OpenJournal(); restored >= 0) {
    TracePrintf(0, "CenSta: AlarmJournal %s is written again, %d alarms restored", journalPath_.c_str(),
                restored);
  }
}

std::size_t AlarmQueue::Count() const {
  std::lock_guard lock(queueLock_);
  return records_.size();
}

int AlarmQueue::Add(AlarmRecPtr rec, JournalTicket* kept) {
  if (!rec) return kAlarmNoQueue;
  rec->rxLine = GetRxLineNumber(rec->body[kBodyCSIDOffset + 1], GetRxLineConfig());
  rec->sharedId = DbId::None();
  FormatAlarmLines(*rec, GetLineSettings());
  LogAlarmsIn(*rec, kAlarmInReceived, clock_);
  int result = kAlarmQueued;
  JournalTicket entry;
  if (rec->messageType == kRecTypeDelayed || rec->messageType == kRecTypeUpdate) {
    // The database call is made before the queue lock is taken.
    result = StoreDelayedAlarm(*rec, inManualMode_ && inManualMode_());
    // A delayed alarm lives only in the database until it becomes due.
    if (rec->messageType == kRecTypeDelayed) return result == kAlarmQueued ? kAlarmStoredOnly : result;
  }
  // The record key and the journal's copy of the record are made before
  // the queue lock is taken, so that adds hold it only to append.
  GiveRecordKey(*rec);
  AlarmJournalRecord journalCopy;
  if (Journaled(*rec) && journalWanted_.load()) journalCopy = AlarmJournal::Prepare(*rec);
  {
    std::lock_guard lock(queueLock_);
    if (freed_) return kAlarmNoQueue;
    entry = Append(std::move(rec), std::move(journalCopy), kept != nullptr);
    if (EvaluateLevel(records_.size()) == kQueueLevelFull) {
      TracePrintf(0, "CenSta: AlarmQueue full!");
      int lost = 0;
      for (std::size_t i = kAlarmQueueDropCount; i-- > 0;) lost += DropAt(i);
      TracePrintf(0, "CenSta: AlarmQueue dropped the %d oldest alarms, %d of them lost",
                  static_cast<int>(kAlarmQueueDropCount), lost);
    }
  }
  // Woken after the lock is let go, so that the woken threads do not wait
  // for it at once; for a record held back, once it is kept.
  if (entry.holder == nullptr) SignalNewAlarm();
  StartSaveAtLevel2();
  if (kept != nullptr) {
    *kept = std::move(entry);
  } else if (!entry.Wait()) {
    return kAlarmNotKept;
  }
  return result;
}

int AlarmQueue::AddShared(AlarmRecPtr rec) {
  if (!rec) return kAlarmNoQueue;
  GiveRecordKey(*rec);
  JournalTicket entry;
  {
    std::lock_guard lock(queueLock_);
    if (freed_) return kAlarmNoQueue;
    entry = Append(std::move(rec), {});
    if (records_.size() > kAlarmQueueCapacity) DropAt(0);
  }
  SignalNewAlarm();
  StartSaveAtLevel2();
  return entry.Wait() ? kAlarmQueued : kAlarmNotKept;
}

void AlarmQueue::Clear() {
  std::lock_guard lock(queueLock_);
  constexpr std::uint16_t kDone = kAlarmDelivered | kAlarmAcknowledged;
  for (AlarmRecPtr& rec : records_) {
    if ((rec->flags & kDone) != kDone) {
      rec->flags |= kDone;
      LogAlarmsOut(*rec, kAlarmOutSendFailed, clock_);
      Keep(*rec);
    }
    rec->flags &= static_cast<std::uint16_t>(~kAlarmPending);
  }
  resendCounter_.store(0);
  pending_.store(false);
}

void AlarmQueue::Free() {
  std::lock_guard lock(queueLock_);
  const bool kept = journal_ != nullptr;
  journal_.reset();
  readyJournal_.store(nullptr);
  // The engine's workers have ended before the queue is freed, so nothing
  // writes the file once the journal is gone: the next queue may take it.
  journalLock_.reset();
  int lost = 0;
  while (!records_.empty()) {
    const AlarmRec& rec = *records_.back();
    // Without a journal, what the automation has not acknowledged and the
    // shared-alarm table does not hold is gone with the queue: logged.
    if (!kept && !(rec.flags & kAlarmAcknowledged) && rec.sharedId.IsNone()) {
      if (ShowMetric) ++metrics_.lost;
      LogAlarmDropped(rec, clock_);
      ++lost;
    }
    records_.pop_back();
  }
  // Their senders have not been told: they send them again.
  awaiting_.clear();
  if (lost > 0) TracePrintf(0, "CenSta: AlarmQueue freed with %d alarms lost", lost);
  freed_ = true;
  NoteCount();
  std::lock_guard levelLock(levelLock_);
  levelFrozen_ = true;
}

int AlarmQueue::GetAlarmQueueLevel() { return EvaluateLevel(count_.load()); }

void AlarmQueue::ResetLevel() {
  std::lock_guard lock(levelLock_);
  level_ = kQueueLevelNormal;
  sendOnly_.store(false);
}

JournalTicket AlarmQueue::Append(AlarmRecPtr rec, AlarmJournalRecord kept, bool holdBack) {
  rec->id = nextId_++;
  JournalTicket entry;
  if (Journaled(*rec) && !journalPath_.empty()) entry = PutInJournal(*rec, std::move(kept));
  if (holdBack && entry.Pending()) {
    entry.holder = this;
    entry.heldId = rec->id;
    awaiting_.push_back({std::move(rec), entry.SameEntry()});
  } else {
    Admit(std::move(rec));
  }
  return entry;
}

void AlarmQueue::Admit(AlarmRecPtr rec) {
  const std::uint16_t flags = rec->flags;
  // A held record kept after younger ones were queued goes before them.
  const std::size_t at = FirstWithIdFrom(records_, rec->id);
  if (!(flags & kAlarmDelivered) && rec->id < deliveredBelow_) deliveredBelow_ = rec->id;
  records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(at), std::move(rec));
  NoteCount();
  // A new record counts as waiting to be sent and to be saved (unless it
  // already is) until the sending and the save count the queue again, so
  // that the levels see it at once.
  if (!(flags & kAlarmDelivered)) unsent_.fetch_add(1);
  if (!(flags & kAlarmSaved)) unsaved_.fetch_add(1);
  if (ShowMetric) ++metrics_.received;
}

void AlarmQueue::ReleaseHeld(std::uint64_t id, bool kept) {
  AlarmRecPtr notKept;  // freed after the lock
  {
    std::lock_guard lock(queueLock_);
    const auto it = std::lower_bound(awaiting_.begin(), awaiting_.end(), id,
                                     [](const HeldAlarm& held, std::uint64_t value) { return held.rec->id < value; });
    if (it == awaiting_.end() || it->rec->id != id) return;
    AlarmRecPtr rec = std::move(it->rec);
    awaiting_.erase(it);
    if (kept) {
      Admit(std::move(rec));
    } else {
      // Its sender is not told, and sends it again: the repeat is the one
      // sent and stored. The journal forgets it, so that a rewrite of the
      // file does not bring it back at the next start.
      if (journal_ != nullptr) journal_->Remove(id);
      TracePrintf(0, "CenSta: AlarmQueue alarm %.29s not kept, taken out unsent", rec->automationText);
      notKept = std::move(rec);
    }
  }
  if (!kept) return;
  SignalNewAlarm();
  StartSaveAtLevel2();
}

JournalTicket AlarmQueue::PutInJournal(const AlarmRec& rec, AlarmJournalRecord kept) {
  JournalTicket entry;
  entry.journal = journal_;
  entry.unkept = journal_ == nullptr;
  if (journal_ == nullptr) return entry;
  // A record the add could not prepare (a journal wanted only since) is
  // prepared here.
  if (kept.bytes.empty()) kept = AlarmJournal::Prepare(rec);
  entry.ticket = journal_->Put(rec.id, std::move(kept));
  return entry;
}

JournalTicket AlarmQueue::KeepOnDisk(const AlarmRec& rec) {
  if (!Journaled(rec) || journalPath_.empty()) return {};
  return PutInJournal(rec, {});
}

void AlarmQueue::Keep(const AlarmRec& rec) {
  if (journal_ != nullptr && !KeptByItsRow(rec)) {
    // A row's owed ACK is on disk nowhere else: flushed at once, as an add.
    if (rec.sharedId.IsSet()) {
      journal_->Put(rec);
    } else {
      journal_->PutState(rec);
    }
  }
  // A record given back its undelivered state (flags replaced from its
  // stored row) is searched for again by FirstNotDelivered.
  if ((rec.flags & kAlarmDelivered) == 0 && rec.id != 0 && rec.id < deliveredBelow_) deliveredBelow_ = rec.id;
}

RemovedAlarms AlarmQueue::RemoveIf(const std::function<bool(const AlarmRec&)>& removable) {
  RemovedAlarms removed;
  removed.journal_ = journal_;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (removable(*records_[i])) {
      removed.records_.push_back(std::move(records_[i]));
    } else if (kept++ != i) {
      records_[kept - 1] = std::move(records_[i]);
    }
  }
  records_.resize(kept);
  NoteCount();
  return removed;
}

RemovedAlarms::~RemovedAlarms() {
  if (journal_ == nullptr) return;
  for (const AlarmRecPtr& rec : records_) journal_->Remove(rec->id);
}

std::size_t AlarmQueue::FirstNotDelivered() {
  // Records put in without an id (0, never given by Append) are searched
  // from the front.
  if (!records_.empty() && records_.front()->id == 0) deliveredBelow_ = 0;
  std::size_t at = FirstWithIdFrom(records_, deliveredBelow_);
  while (at < records_.size() && (records_[at]->flags & kAlarmDelivered) != 0) ++at;
  if (at < records_.size()) {
    deliveredBelow_ = records_[at]->id;
  } else if (!records_.empty() && records_.back()->id != 0) {
    deliveredBelow_ = records_.back()->id + 1;
  }
  return at;
}

std::size_t AlarmQueueLock::FirstFrom(std::uint64_t id) const {
  return FirstWithIdFrom(queue_.records_, id);
}

AlarmRec* AlarmQueueLock::Queued(std::uint64_t id) {
  const std::size_t at = FirstFrom(id);
  return at < queue_.records_.size() && queue_.records_[at]->id == id ? queue_.records_[at].get()
                                                                      : nullptr;
}

JournalTicket& JournalTicket::operator=(JournalTicket&& other) noexcept {
  if (this == &other) return *this;
  if (holder != nullptr) holder->ReleaseHeld(heldId, false);
  journal = std::move(other.journal);
  ticket = std::exchange(other.ticket, 0);
  unkept = std::exchange(other.unkept, false);
  holder = std::exchange(other.holder, nullptr);
  heldId = std::exchange(other.heldId, 0);
  return *this;
}

JournalTicket::~JournalTicket() {
  if (holder != nullptr) holder->ReleaseHeld(heldId, false);
}

JournalTicket JournalTicket::SameEntry() const {
  JournalTicket same;
  same.journal = journal;
  same.ticket = ticket;
  same.unkept = unkept;
  return same;
}

bool JournalTicket::Wait() {
  const bool kept = !unkept && (journal == nullptr || ticket == 0 || journal->WaitKept(ticket));
  if (AlarmQueue* queue = std::exchange(holder, nullptr)) queue->ReleaseHeld(heldId, kept);
  return kept;
}

bool AlarmQueue::DropAt(std::size_t index) {
  AlarmRec& rec = *records_[index];
  if (rec.flags & kAlarmPending) {
    pending_.store(false);
    TracePrintf(0, "CenSta: Pending Alarm deleted!");
  }
  const bool lost = !(rec.flags & kAlarmAcknowledged);
  if (lost) {
    if (ShowMetric) ++metrics_.lost;
    LogAlarmDropped(rec, clock_);
  }
  if (journal_ != nullptr) journal_->Remove(rec.id);
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
  NoteCount();
  return lost;
}

int AlarmQueue::EvaluateLevel(std::size_t count) {
  std::lock_guard lock(levelLock_);
  if (levelFrozen_) return level_;
  int level = level_;
  if (count == 0) {
    level = kQueueLevelNormal;
  } else if (unsent_.load() >= kAlarmQueueBacklog) {
    if (count >= kAlarmQueueCapacity) level = kQueueLevelSendBacklog;
  } else if (unsaved_.load() >= kAlarmQueueBacklog) {
    if (count >= kAlarmQueueCapacity) level = kQueueLevelSaveBacklog;
  } else {
    level = count > kAlarmQueueOverflow ? kQueueLevelFull : kQueueLevelNormal;
  }
  // Send-only mode lasts while the level is above 0, whichever level it is.
  if (level_ == kQueueLevelNormal && level != kQueueLevelNormal) {
    TracePrintf(0, "CenSta: AlarmQueueFull");
    sendOnly_.store(true);
  } else if (level_ != kQueueLevelNormal && level == kQueueLevelNormal) {
    TracePrintf(0, "CenSta: AlarmQueueRestored");
    sendOnly_.store(false);
  }
  level_ = level;
  return level;
}

void AlarmQueue::SignalNewAlarm() {
  if (platform::Event* event = newAlarmEvent_.load()) event->Set();
  if (platform::Event* event = automationAlarmEvent_.load()) event->Set();
}

void AlarmQueue::StartSaveAtLevel2() {
  if (EvaluateLevel(count_.load()) == kQueueLevelSaveBacklog) StartAlarmSave();
}

void AlarmQueue::StartAlarmSave() {
  std::function<void()> start;
  {
    std::lock_guard lock(settingsLock_);
    start = startAlarmSave_;
  }
  if (start) start();
}

int AddToAlarmQueue(AlarmRecPtr rec, JournalTicket* kept) {
  return gpAlarmQueue != nullptr ? gpAlarmQueue->Add(std::move(rec), kept) : kAlarmNoQueue;
}

int AddSharedToAlarmQueue(AlarmRecPtr rec) {
  return gpAlarmQueue != nullptr ? gpAlarmQueue->AddShared(std::move(rec)) : kAlarmNoQueue;
}

void ClearAlarmQueue() {
  if (gpAlarmQueue != nullptr) gpAlarmQueue->Clear();
}

void FreeAlarmQueue() {
  if (gpAlarmQueue != nullptr) gpAlarmQueue->Free();
}
