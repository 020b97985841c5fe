#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CentralStation/Alarms/AlarmRec.h"
#include "platform/Clock.h"
#include "platform/StoppableThread.h"

// The alarm journal: the queued records that exist nowhere else (not in
// the shared-alarm table), kept on disk so that an alarm acknowledged to
// its sender survives a stop, a restart, a crash and a power loss. An
// append-only file of entries, each "this record (id) now reads so" or
// "this record (id) has left the queue", behind a checksum. One flusher
// thread writes what the queue appended and flushes it to disk with
// fdatasync, so that the connections that appended meanwhile share one
// flush; when the file has grown well past what it still keeps, the
// flusher rewrites it with only the kept records (a new file renamed over
// the old one). A batch of nothing but later states and removals is
// written at once but not flushed on its own: it survives a crash of the
// receiver, and a power loss can only bring a record back in an earlier
// state, so that an alarm may be sent or stored again, never lost.
//
// Lock: mutex_ guards every field below it in the class. The flusher takes
// no other lock; callers may hold the queue lock while they append.

// The receiver's journal file in the program folder.
inline constexpr char kAlarmJournalName[] = "AlarmQueue.journal";
// The supervisor's: each role keeps its own journal, as it keeps its own ini
// file, so that both can run on one program folder.
inline constexpr char kSupervisorAlarmJournalName[] = "AlarmQueueSUPV.journal";

// The journal file name of a role: kSupervisorAlarmJournalName for
// SupervisorFlag 1, kAlarmJournalName for any other value.
constexpr const char* AlarmJournalNameForRole(int supervisorFlag) {
  return supervisorFlag == 1 ? kSupervisorAlarmJournalName : kAlarmJournalName;
}

// What reading a journal found.
struct AlarmJournalRead {
  std::vector<AlarmRecPtr> records;  // kept records, oldest first, ids 0
  bool damaged = false;              // a damaged header, or a torn or corrupt entry
  long long damagedAt = 0;           // file offset of the first damage
  int skippedParts = 0;              // damaged places stepped over (the header counts as one)
  long long skippedBytes = 0;        // bytes of entries stepped over
  std::string movedTo;               // where the damaged file was renamed, "" if it could not be
};

// Reads the journal at `path`. A missing file reads as empty. An entry that
// is incomplete, fails its checksum or does not decode is never used:
// reading goes on at the next entry that checks (where the damaged entry's
// length says it ends, when an entry checks there, else the first place
// after it where one does), and a damaged header hides none of the entries
// behind it. Every record whose entries check is kept. A damaged file is
// renamed to `path` + ".damaged-<seconds since 1970 by `clock`>" so that it
// is neither lost nor read again.
AlarmJournalRead ReadAlarmJournal(const std::string& path,
                                  const platform::Clock& clock = platform::SystemClock());

// The service text that says what reading a damaged journal kept and
// skipped, and the name the file was moved to; with counts of up to five
// digits it fits in 127 characters.
std::string AlarmJournalDamagedText(const AlarmJournalRead& read);

// The service text that says the journal cannot be written for `reason`
// (an error text), so that no communicator is taken.
std::string AlarmJournalUnwritableText(const std::string& reason);

// A record's encoding and the CRC-32 of it, made before the id it is put
// under is known (without any lock): putting it costs only the entry's
// first bytes and a copy.
struct AlarmJournalRecord {
  std::string bytes;
  std::uint32_t crc = 0;
};

class AlarmJournal {
 public:
  // What the file keeps: each kept record's id and its last entry content.
  // Shared, so that the flusher's copy for a rewrite costs a pointer each.
  using LiveRecord = std::shared_ptr<const AlarmJournalRecord>;
  using LiveRecords = std::vector<std::pair<std::uint64_t, LiveRecord>>;

  // Starts the journal at `path` holding `records` (the queue's current
  // records, with their queue ids): writes them to a new file that replaces
  // whatever was at `path`, flushed to disk, then starts the flusher.
  // Returns null, with the reason in `error`, when the file cannot be made
  // or the flusher cannot be started.
  static std::unique_ptr<AlarmJournal> Create(const std::string& path,
                                              const std::vector<const AlarmRec*>& records,
                                              std::string& error);
  // Writes and flushes every entry appended before, then closes the file.
  ~AlarmJournal();
  AlarmJournal(const AlarmJournal&) = delete;
  AlarmJournal& operator=(const AlarmJournal&) = delete;

  // The record's entry content, for Put.
  static AlarmJournalRecord Prepare(const AlarmRec& rec);
  // Appends the record's current state under its queue id `id` (not 0),
  // to be flushed to disk. Returns the entry's ticket for WaitKept. Entries
  // reach the file in the order they are appended: callers serialise
  // appends of one record.
  std::uint64_t Put(std::uint64_t id, AlarmJournalRecord record);
  // Put of the record under rec.id.
  std::uint64_t Put(const AlarmRec& rec);
  // Appends a later state of a record put before (delivered, acknowledged,
  // failed), written with the next batch but flushed to disk only with an
  // entry of Put or at the end. Returns the entry's ticket.
  std::uint64_t PutState(const AlarmRec& rec);
  // Appends that the record `id` has left the queue, written like
  // PutState; a record never put is ignored.
  void Remove(std::uint64_t id);
  // Whether the journal keeps record `id`.
  bool Keeps(std::uint64_t id);
  // Blocks until the entry `ticket` and every entry before it are written,
  // and flushed to disk when an entry of Put is among them. Returns false
  // when the write or flush that should have carried it failed (it is then
  // not kept on disk).
  bool WaitKept(std::uint64_t ticket);
  // Whether the last write or flush worked, so that a record appended now
  // can be kept. False from a failed one until a later one works. Takes no
  // lock.
  bool Writable() const { return !failing_.load(); }
  // When not Writable, has the flusher write the file again with what it
  // keeps (nothing otherwise); Writable tells whether that worked once it
  // has run.
  void Retry();

 private:
  AlarmJournal(std::string path, int fd, std::uint64_t fileBytes);
  void FlushLoop();
  // Appends the record's entry; `flush` asks the batch holding it to be
  // flushed to disk. Returns the entry's ticket.
  std::uint64_t Append(std::uint64_t id, AlarmJournalRecord record, bool flush);
  // Wakes the flusher when pending_ was empty before the entry just
  // appended; called after mutex_ is let go, so that the woken flusher
  // does not wait for it at once.
  void WakeFlusher(bool wasEmpty);
  // Writes `bytes` at the end of the file and, when `flush`, flushes it;
  // false on failure.
  bool AppendToFile(const std::string& bytes, bool flush);
  // Replaces the file with one holding `live`; false on failure (the old
  // file, and fd_, stay).
  bool Rewrite(LiveRecords& live);
  void NoteFailure(const char* step, int error);

  const std::string path_;
  int fd_;                     // used by the flusher only, after Create
  std::uint64_t fileBytes_;    // the flusher's
  bool rewriteNeeded_ = false; // the flusher's: a failed write may have torn the file
  bool unflushed_ = false;     // the flusher's: a batch was written without a flush

  std::mutex mutex_;
  std::condition_variable work_;  // something to write, or stop
  std::condition_variable kept_;  // a batch has been written (or failed)
  std::string pending_;           // entries not yet handed to the flusher
  std::string spare_;             // the last batch's buffer, emptied, for the next one
  bool pendingFlush_ = false;     // pending_ holds an entry of Put
  std::unordered_map<std::uint64_t, LiveRecord> live_;  // id -> record, what the file keeps
  std::uint64_t liveBytes_ = 0;
  std::uint64_t appended_ = 0;    // ticket of the last entry appended
  std::uint64_t done_ = 0;        // ticket of the last entry the flusher finished with
  std::deque<std::pair<std::uint64_t, std::uint64_t>> failed_;  // ticket ranges not kept
  std::atomic<bool> failing_{false};  // the last write or flush failed; written under mutex_
  bool retry_ = false;            // Retry asked for a rewrite
  bool failureTraced_ = false;
  bool stop_ = false;
  // Joined without a limit: every entry appended before the end is written.
  platform::StoppableThread flusher_;
};
