#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CentralStation/Alarms/AlarmEventCodes.h"
#include "CentralStation/Alarms/AlarmJournal.h"
#include "platform/FileLock.h"
#include "CentralStation/Alarms/AlarmLines.h"
#include "CentralStation/Alarms/AlarmRec.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/InstanceSlot.h"

// The engine's alarm queue: every alarm record in arrival order from its
// arrival to its storage, with the queue's fill level, send-only mode, the
// counts of records still to be sent and to be saved, and the alarm metrics.
// One instance, created by the central station, which registers it in
// gpAlarmQueue and wires its new-alarm event and save starter before any
// producer runs.
//
// Lock: queueLock_ (the queue lock, recursive: a holder may raise an event
// alarm) guards records_, awaiting_, freed_, nextId_, deliveredBelow_, journal_,
// journalPath_ and journalError_, and every change of a queued record's
// fields. settingsLock_ guards rxLine_, lineSettings_ and startAlarmSave_,
// levelLock_ guards level_ and levelFrozen_: both are taken after the queue
// lock, never before it, so that the producers' settings and the level
// (asked for every connection) never wait for a walk of the queue.
// Every walk of the list goes through an AlarmQueueLock. Lock order: the
// CommFailList lock before the queue lock; the queue lock before the
// journal's and the trace's.
// One rule for every holder: nothing under this lock waits on a socket or
// the database. Every communicator's alarm is added under it, so a wait
// there stalls them all. A holder that must send or call marks the
// records and copies what it needs, lets the lock go for the send or the
// call, and settles the records, found again by their ids (FirstFrom,
// Queued), in a second short hold: the answers to an alarm's source
// (SourceAnswers.h), the automation's lines, the alarm save.
// The alarm log files and the journal are written to under it. Never call
// a producer while walking the list under the lock: a producer may drop
// the oldest records and so invalidate the walk's positions. The other
// fields are atomics.
//
// With a journal (KeepInJournal), every queued record that has no row in
// the shared-alarm table is kept on disk from its add until it leaves the
// queue: Add returns only once it is there (or hands back the ticket that a
// reply must wait for), so that what a sender is told is received survives
// a stop or a crash; while the journal cannot be made or written, no add
// of such a record counts as kept. A record whose sender waits on its
// ticket is held back, outside the walks, until the journal has kept it,
// and is taken out if it cannot: an alarm its sender is not told of, and
// so sends again, is never sent nor stored. A record added holding its sender's
// connection (its reply held for the automation's ACK) is kept from that
// ACK on, which is on disk before the reply goes (KeepOnDisk). A record
// with a row is kept from the automation's ACK on, while the row is still
// to be told of it (SourceAnswers.h; Keep flushes it at once). Records
// leave only through DropAt and RemoveIf of an AlarmQueueLock (and Free,
// which leaves the journal as it is); a walk that changes whether the
// automation is done with a record tells the journal with Keep.

inline constexpr std::size_t kAlarmQueueCapacity = 15000;  // levels 1 and 2 start here
inline constexpr int kAlarmQueueBacklog = 11250;           // records waiting to be sent / saved
inline constexpr std::size_t kAlarmQueueOverflow = 16000;  // above it: level 3
inline constexpr std::size_t kAlarmQueueDropCount = 500;   // dropped at level 3

// Queue levels.
inline constexpr int kQueueLevelNormal = 0;
inline constexpr int kQueueLevelSendBacklog = 1;
inline constexpr int kQueueLevelSaveBacklog = 2;  // the alarm-save thread is started
inline constexpr int kQueueLevelFull = 3;         // the oldest records are dropped

// Results of AddToAlarmQueue.
inline constexpr int kAlarmQueued = 0;         // in the queue (0x401: also stored)
inline constexpr int kAlarmStoredOnly = 1;     // 0x201 stored in the shared table, record freed
inline constexpr int kAlarmSaveFailed = -1;    // 0x201/0x401 not stored (0x401 still queued)
inline constexpr int kAlarmSaveDuplicate = -2; // 0x201/0x401 already stored (0x401 still queued)
inline constexpr int kAlarmNoQueue = -3;       // no queue: record freed
inline constexpr int kAlarmNotKept = -4;       // queued, but the journal could not keep it

class AlarmQueue;

// Where a queued record stands in the queue's journal. The sender of the
// record may be told it was received only once Wait() is true.
// The ticket of an add whose sender waits for it (AlarmQueue::Add with
// `kept`) also holds that record back from the queue until its entry is
// kept, so that nothing sends, stores or answers an alarm its sender may
// never be told of: Wait queues the record once it is kept, and takes it
// out when it is not; a ticket let go without a Wait takes it out too (the
// sender was not told, and sends it again). The queue must outlive it.
struct JournalTicket {
  JournalTicket() = default;
  JournalTicket(JournalTicket&& other) noexcept { *this = std::move(other); }
  JournalTicket& operator=(JournalTicket&& other) noexcept;
  ~JournalTicket();

  std::shared_ptr<AlarmJournal> journal;  // null: nothing to wait for
  std::uint64_t ticket = 0;
  bool unkept = false;  // the record should be kept, but no journal could be made
  AlarmQueue* holder = nullptr;  // the queue holding the record back, null when none
  std::uint64_t heldId = 0;      // the record's id there
  // Whether the sender must wait (Wait) before it is told: an entry to
  // wait for, or a record that cannot be kept.
  bool Pending() const { return unkept || (journal != nullptr && ticket != 0); }
  // Blocks until the record is on disk (true), or its write failed (false),
  // then queues or takes out the record held back. False at once when
  // unkept, true at once when nothing is pending.
  bool Wait();
  // Another wait for the same entry, holding nothing back: for a reply
  // that must be told only what this one is.
  JournalTicket SameEntry() const;
};

// A record held back until the journal keeps it, with a wait for its
// entry that holds nothing.
struct HeldAlarm {
  AlarmRecPtr rec;
  JournalTicket entry;
};

// How receiver line numbers are chosen: the configured rx line
// ("OVLCSRXLINE_"), whether CSID ranges are accepted (set only in the
// receiver build with the VPN setting on) and the primary CSID.
struct RxLineConfig {
  int rxLine = 1;
  bool csidRanges = false;
  int primaryCsid = 0;
};

// The receiver line number for `csid`: the rx line, plus (csid - primary
// CSID) when CSID ranges are accepted and csid is above the primary CSID.
std::uint16_t GetRxLineNumber(int csid, const RxLineConfig& config);

// Counted only while ShowMetric is set; read by the metrics window. The
// queue counts received and lost; sending, retrying and saving count the rest.
struct AlarmQueueMetrics {
  std::atomic<std::uint32_t> received{0}, sent{0}, lost{0}, retried{0}, saved{0};
};

// The records a RemoveIf took out of the queue. When it goes, the journal
// is told that they left and they are freed (freeing a record closes its
// held connection): let it go after the queue lock, so that a removal of
// many records holds the lock only for taking them out.
class RemovedAlarms {
 public:
  RemovedAlarms() = default;
  RemovedAlarms(RemovedAlarms&&) = default;
  RemovedAlarms& operator=(RemovedAlarms&&) = delete;
  ~RemovedAlarms();
  std::size_t size() const { return records_.size(); }

 private:
  friend class AlarmQueue;
  std::shared_ptr<AlarmJournal> journal_;  // null without a journal
  std::vector<AlarmRecPtr> records_;
};

class AlarmQueue {
 public:
  // `clock` (record times, log names and lines) must outlive the queue.
  explicit AlarmQueue(const platform::Clock& clock = platform::SystemClock());
  // Frees every record (FreeAlarmQueue).
  ~AlarmQueue();
  AlarmQueue(const AlarmQueue&) = delete;
  AlarmQueue& operator=(const AlarmQueue&) = delete;

  // Owner wiring, set before any producer runs. The event (set on every new
  // record; may be null) must outlive the queue. The save starter is called
  // without the queue lock whenever an add leaves the level at 2.
  void SetNewAlarmEvent(platform::Event* event);
  // The TCP automation server's copy of the new-alarm event, set together
  // with it (may be null); it must outlive the queue.
  void SetAutomationAlarmEvent(platform::Event* event);
  void SetAlarmSaveStarter(std::function<void()> startAlarmSave);
  // Calls the save starter now (nothing when unset): a record changed so
  // that the alarm save has work. Requires that the queue lock is not held.
  void StartAlarmSave();
  // Whether the owner is in manual mode (no automation takes alarms), asked
  // without the queue lock when an update alarm is stored. Unset: not.
  void SetManualModeQuery(std::function<bool()> inManualMode);
  void SetRxLineConfig(const RxLineConfig& config);
  RxLineConfig GetRxLineConfig() const;
  // Keeps the queue's records in the journal file at `path` from now on,
  // called by the owner before any producer runs: first queues what an
  // earlier run kept there, oldest first, as it was left (their receive
  // times and states; not pending, holding no connection), so that it is
  // sent before anything new. A damaged journal gives up only its damaged
  // entries, with a trace line and a service text, and is renamed aside.
  // The journal belongs to one queue at a time: an exclusive lock on
  // `path` + ".lock", held until the queue is freed, and the file is
  // neither read nor written while another process holds it. Returns the
  // count of records restored, or -1 when the journal cannot be written or
  // is held by another receiver (traced and posted): the queue then keeps
  // its records in memory only, and no add of a record the journal would
  // keep counts as kept until RetryJournal makes the journal.
  int KeepInJournal(const std::string& path);
  // Whether a record added now can be kept: true without a journal wanted
  // (KeepInJournal never called), else once the journal is made and its
  // last write worked. The owner refuses communicators while it is false.
  // Takes no lock of the queue.
  bool JournalReady() const;
  // Why the journal is not ready ("" when it is): the reason its making
  // failed, or that its last write failed.
  std::string JournalProblem() const;
  // While the journal is not ready, tries again (the owner calls it on its
  // tick): takes the journal's lock and queues what the file kept when
  // that is still to do, makes the journal with the records queued now, or
  // has the journal write its file again. Traces when the journal is made
  // again.
  void RetryJournal();

  // The report format and history-save setting the new records' lines are
  // formatted with (AlarmLines.h); until the central station sets them, a
  // receiver's without one: report format 0, descriptions made.
  void SetLineSettings(const AlarmLineSettings& settings);
  AlarmLineSettings GetLineSettings() const;

  // AddToAlarmQueue on this queue: sets the rx line and shared id -1.0,
  // formats the automation line, display text and description
  // (FormatAutomationMessage with the line settings), logs "Rcvd"
  // (LogAlarms), stores a delayed (0x201) or update (0x401) alarm in the
  // shared-alarm table (kAlarmSaveFailed when that fails,
  // kAlarmSaveDuplicate for a duplicate), and queues the record
  // unless it is 0x201 (then freed). At level 3 drops the 500 oldest
  // (traced with the count of them lost); sets the new-alarm event; at
  // level 2 starts the save; with a journal, waits until the journal keeps
  // the record. Returns kAlarmQueued, kAlarmStoredOnly, kAlarmSaveFailed,
  // kAlarmSaveDuplicate, kAlarmNoQueue (after Free) or kAlarmNotKept (the
  // record is queued and will be sent, but the journal could not write it:
  // for the receiver's own alarms, which no sender sends again). A null
  // record returns kAlarmNoQueue. The caller must not read the record
  // afterwards. With `kept` given (an alarm whose sender is told only once
  // it is kept, and sends it again otherwise), Add does not wait for the
  // journal and never returns kAlarmNotKept: `*kept` receives the record's
  // ticket, which holds a record the journal is to keep back from the
  // queue (no walk sees it, nothing is woken for it) until the caller's
  // JournalTicket::Wait, before it tells the sender, queues it or takes it
  // out.
  int Add(AlarmRecPtr rec, JournalTicket* kept = nullptr);
  // AddSharedToAlarmQueue on this queue: appends, drops the oldest record
  // when more than 15000 are then queued, sets the new-alarm event, starts
  // the save at level 2. Returns kAlarmQueued, or kAlarmNoQueue (record
  // freed) after Free or for a null record.
  int AddShared(AlarmRecPtr rec);
  // ClearAlarmQueue on this queue: every record not yet delivered and
  // acknowledged gets both bits (logged "Send Failed" with LogAlarms), the
  // pending bit and the pending state end, the resend counter becomes 0.
  void Clear();
  // FreeAlarmQueue on this queue: closes the journal (everything appended
  // to it is on disk first; the records it keeps stay there for the next
  // start), then frees every record, last to first; without a journal each
  // one neither acknowledged nor in the shared-alarm table counts as lost
  // and is logged as a drop is. Later adds free their record and return
  // kAlarmNoQueue.
  void Free();

  // The level 0..3 from the count queued and the counts waiting to be sent
  // and saved (the dispatcher's GetAlarmQueueLevel). Entering a level above
  // 0 traces "CenSta: AlarmQueueFull" and turns send-only mode on; returning
  // to 0 traces "CenSta: AlarmQueueRestored" and turns it off. After Free:
  // the last level. The caller may hold the queue lock; without it, the
  // count is the one the last holder of the lock left.
  int GetAlarmQueueLevel();
  // Level 0 and send-only mode off, without traces (configuration load).
  void ResetLevel();
  bool SendOnlyMode() const { return sendOnly_.load(); }
  std::size_t Count() const;

  // Written by sending and by the alarm-save pass, raised by one for each
  // record added, read by the level.
  void SetUnsentCount(int count) { unsent_.store(count); }
  void SetUnsavedCount(int count) { unsaved_.store(count); }
  int UnsentCount() const { return unsent_.load(); }
  int UnsavedCount() const { return unsaved_.load(); }

  // The dispatcher's pending state (a record sent to the automation waits
  // for its acknowledgement) and resend counter; dropping or clearing the
  // pending record ends them.
  bool IsPending() const { return pending_.load(); }
  void SetPending(bool pending) { pending_.store(pending); }
  int ResendCounter() const { return resendCounter_.load(); }
  void SetResendCounter(int count) { resendCounter_.store(count); }

  AlarmQueueMetrics& Metrics() { return metrics_; }
  const platform::Clock& Clock() const { return clock_; }

 private:
  friend class AlarmQueueLock;
  friend struct JournalTicket;
  // All require queueLock_. Append gives the record its id and returns
  // where it stands in the journal, which keeps `kept` (the record's
  // AlarmJournal::Prepare, empty when there is none) for it; with
  // `holdBack`, a record with something to wait for goes to awaiting_ (the
  // ticket holds it), any other record is queued (Admit).
  JournalTicket Append(AlarmRecPtr rec, AlarmJournalRecord kept, bool holdBack = false);
  // Puts the record into records_ at its id's place and counts it.
  void Admit(AlarmRecPtr rec);
  // The end of a wait for record `id` held back in awaiting_: queued when
  // `kept`, else taken out (the journal forgets it). Takes the queue lock;
  // nothing when the record is not there (the queue was freed).
  void ReleaseHeld(std::uint64_t id, bool kept);
  // Puts `kept` (prepared from `rec` when empty) into the journal under
  // rec.id, to be flushed to disk; requires journalPath_ set. The ticket is
  // unkept while no journal could be made.
  JournalTicket PutInJournal(const AlarmRec& rec, AlarmJournalRecord kept);
  // Takes the journal's lock (once), queues what the file kept when the
  // lock is first taken, then makes the journal. Returns the count of
  // records restored, or -1 with journalError_ set.
  int OpenJournal();
  // Queues the records the file at journalPath_ kept; returns their count.
  int RestoreJournal();
  // Makes the journal at journalPath_ holding the records queued now;
  // false, with journalError_ set, when it cannot be made.
  bool CreateJournal();
  // Returns whether the dropped record counted as lost.
  bool DropAt(std::size_t index);
  std::size_t FirstNotDelivered();
  void Keep(const AlarmRec& rec);
  JournalTicket KeepOnDisk(const AlarmRec& rec);
  RemovedAlarms RemoveIf(const std::function<bool(const AlarmRec&)>& removable);
  // The level for `count` records queued; requires levelLock_ not held.
  int EvaluateLevel(std::size_t count);
  // Requires queueLock_: what lock holders report as the count queued.
  void NoteCount() { count_.store(records_.size()); }
  void SignalNewAlarm();
  // Requires that queueLock_ is not held.
  void StartSaveAtLevel2();

  const platform::Clock& clock_;
  mutable std::recursive_mutex queueLock_;
  std::vector<AlarmRecPtr> records_;
  // Records held back by their tickets until the journal keeps them, in id
  // order: not in records_, so that no walk takes them.
  std::vector<HeldAlarm> awaiting_;
  bool freed_ = false;
  std::uint64_t nextId_ = 1;
  // Every queued record with an id below it has been delivered (Keep
  // lowers it for a record kept again without its delivered bit), so the
  // search for the next record to send starts there.
  std::uint64_t deliveredBelow_ = 0;
  std::atomic<std::size_t> count_{0};  // records_.size() as the last holder of the lock left it
  mutable std::mutex settingsLock_;
  RxLineConfig rxLine_;
  AlarmLineSettings lineSettings_;
  std::mutex levelLock_;
  int level_ = kQueueLevelNormal;
  bool levelFrozen_ = false;  // set by Free: the level stays the last one
  // Shared with the adds that wait for it outside the lock, so that Free
  // closes it only after them.
  std::shared_ptr<AlarmJournal> journal_;
  // journal_ and whether one is wanted, as JournalReady reads them without
  // the queue lock (it is asked for every connection); written with them.
  std::atomic<std::shared_ptr<AlarmJournal>> readyJournal_;
  std::atomic<bool> journalWanted_{false};
  std::string journalPath_;   // "" when no journal is wanted
  std::string journalError_;  // why the journal could not be made
  std::unique_ptr<platform::FileLock> journalLock_;  // held while this queue owns the file
  std::atomic<bool> sendOnly_{false};
  std::atomic<int> unsent_{0};
  std::atomic<int> unsaved_{0};
  std::atomic<bool> pending_{false};
  std::atomic<int> resendCounter_{0};
  std::atomic<platform::Event*> newAlarmEvent_{nullptr};
  std::atomic<platform::Event*> automationAlarmEvent_{nullptr};
  std::function<void()> startAlarmSave_;  // set before producers run
  std::function<bool()> inManualMode_;    // set before producers run
  AlarmQueueMetrics metrics_;
};

// A walk of the queue: holds the queue lock for its life.
class AlarmQueueLock {
 public:
  explicit AlarmQueueLock(AlarmQueue& queue) : queue_(queue), lock_(queue.queueLock_) {}
  ~AlarmQueueLock() {
    if (lock_.owns_lock()) queue_.NoteCount();
  }
  // Takes the lock only when it is free at once; the walk may use the
  // records only when OwnsLock() (the console never waits for the queue).
  AlarmQueueLock(AlarmQueue& queue, std::try_to_lock_t)
      : queue_(queue), lock_(queue.queueLock_, std::try_to_lock) {}
  bool OwnsLock() const { return lock_.owns_lock(); }
  AlarmQueueLock(const AlarmQueueLock&) = delete;
  AlarmQueueLock& operator=(const AlarmQueueLock&) = delete;

  // The records, oldest first, so in rising id order (ids are given in
  // arrival order and nothing is ever put between two records). They may
  // be changed in place; they leave the queue only through DropAt and
  // RemoveIf, which tell the journal (freeing a record closes its held
  // connection).
  std::vector<AlarmRecPtr>& Records() { return queue_.records_; }
  // The records their tickets hold back until the journal keeps them
  // (Add with `kept`), oldest first, each with a wait for its entry: not
  // sent, stored nor answered, and taken out when they are not kept. Only
  // for telling whether a repeat of an alarm is one of them, whose reply
  // then waits on the same entry.
  const std::vector<HeldAlarm>& AwaitingJournal() const { return queue_.awaiting_; }
  // Removes the record at `index` (below Records().size()) as a drop: a
  // pending one ends the pending state ("CenSta: Pending Alarm deleted!");
  // one without the acknowledged bit counts as lost and is logged
  // ("Deleted" in AlarmsOut with LogAlarms, else the AlarmExcept line).
  // Returns whether it counted as lost.
  bool DropAt(std::size_t index) { return queue_.DropAt(index); }
  // The position of the first record whose id is `id` or above, found by
  // halving (Records().size() when there is none): how a caller finds a
  // record again after it let the lock go, by its id, without a walk.
  std::size_t FirstFrom(std::uint64_t id) const;
  // The queued record whose id is `id`, or null when it left the queue.
  AlarmRec* Queued(std::uint64_t id);
  // The position of the first record without the delivered bit
  // (Records().size() when there is none), found without walking the
  // delivered records met before: where the search for the next record to
  // send to the automation starts. Requires that records are queued
  // through the queue's producers (their ids rise from their add on).
  std::size_t FirstNotDelivered() { return queue_.FirstNotDelivered(); }
  // Removes, keeping the order of the rest, every record `removable`
  // returns true for (a removal, not a drop: nothing is logged). Returns
  // the records that went, which the journal forgets when it is let go.
  RemovedAlarms RemoveIf(const std::function<bool(const AlarmRec&)>& removable) {
    return queue_.RemoveIf(removable);
  }
  // Tells the journal the record's new state, after a change of whether
  // the automation is done with it (delivered, acknowledged, its automation
  // state); `rec` must be one of Records(). The state is written at once
  // and flushed to disk with the next new record: a power loss may bring
  // the record back undelivered, so that it is sent again, never lost.
  void Keep(const AlarmRec& rec) { queue_.Keep(rec); }
  // Puts `rec` into the journal as the queued record `rec.id` and has it
  // flushed to disk at once, as an add is: returns the ticket its sender
  // waits for (JournalTicket::Wait) before it is told; nothing to wait for
  // without a journal, or for a record the journal does not keep (a row in
  // the shared-alarm table). `rec` may be a copy that reads as the queued
  // record will once the caller has marked it, so that a sender is told
  // only what is on disk (a reply held for the automation's ACK goes out
  // only once the ACK's mark is there); the caller then marks the record
  // itself and tells the journal with Keep.
  JournalTicket KeepOnDisk(const AlarmRec& rec) { return queue_.KeepOnDisk(rec); }

 private:
  AlarmQueue& queue_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// The engine's queue, registered by its owner; null outside the engine's life.
extern platform::InstanceSlot<AlarmQueue> gpAlarmQueue;

// The producers, on gpAlarmQueue. Without a queue each frees its record and
// returns kAlarmNoQueue; otherwise each returns AlarmQueue::Add's result.

// Queues one of the receiver's own event alarms: automation state 1, socket
// -1, `flags` (callers pass 0x0011), body bytes 12-17 city, CSID, account,
// 18-22 the event, MAC text of the 6 bytes at `mac`, local time of now, body
// 27-32 the UTC time of now, byte 33 = 0, byte 34 = 0xFF, the receiver and
// group number. A null `mac` leaves the MAC text empty.
int GenEventAlarm(const EventCode& event, std::uint16_t account, std::uint16_t city,
                  std::uint16_t csid, const std::uint8_t* mac, std::uint16_t flags,
                  std::uint32_t receiverNumber, std::uint32_t groupNumber);
// As GenEventAlarm, with `text` (its first 100 bytes) as event text and the
// origin bits.
int GenEventAlarmText(const EventCode& event, std::uint16_t account, std::uint16_t city,
                      std::uint16_t csid, const std::uint8_t* mac, std::uint16_t flags,
                      std::uint32_t receiverNumber, std::uint32_t groupNumber,
                      std::string_view text, std::uint16_t originBits);
// Queues the alarm that replaces a delayed alarm when its update arrives:
// sets the type of `body` (41 bytes) to 0x0401, copies it in with body
// 27-32 the UTC time of now, byte 33 = 0, byte 34 = 0xFE; delay = body
// 37-38, due time = now + delay, message type 0x401, automation state 2,
// flags 0x0311, socket -1, the MAC text (up to 12 characters), receiver and
// group number of the network-service identity, local time of now.
int GenAlarmDelayedFromUpdate(std::uint8_t* body, std::string_view macText,
                              std::uint32_t receiverNumber, std::uint32_t groupNumber);

// `kept` as for AlarmQueue::Add.
int AddToAlarmQueue(AlarmRecPtr rec, JournalTicket* kept = nullptr);
int AddSharedToAlarmQueue(AlarmRecPtr rec);
void ClearAlarmQueue();
void FreeAlarmQueue();
