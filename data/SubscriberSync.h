#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "data/DbRecords.h"
#include "data/SubscriberChanges.h"
#include "data/SubscriberTable.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"

// Keeps a SubscriberTable in step with the database: its thread reads every
// row once, then every `period` what changed since its last read
// (db/subscriber_changes.sql), a page of rows a call. The table answers a
// look-up only while its last good read began less than `maxAge` ago, so a
// change made anywhere in the database is in the answer no later than that;
// otherwise (not read yet, a read failed, the database slow) the look-up is
// the caller's to make in the database. A read that is only late (the
// server answered that it waited out its lock time-out: another session
// holds the table, as a schema change or a VACUUM FULL does) fails
// nothing: no row changes while the table is held, so what the table holds
// is still the database's, and it answers on for `maxAge` from the end of
// each such read. Only a read that failed (the database known down) gives
// the answer back to the database. A change this process has just made
// is never missed: Changed leaves its MAC to the database until a read
// begun after it is in the table, RefreshNow waits for such a read.
//
// Made shared (Make): the thread holds a share of the table, so that a
// Shutdown that gives it up (a read waiting on the database longer than
// `joinLimit`) leaves it the table until its call returns.
//
// Locks: refreshLock_ serialises the reads (and guards snapshot_,
// lastGoodAt_'s and currentAt_'s writes and generation_); wakeLock_ guards readAsked_; the
// table locks itself; the rest are atomics. refreshLock_ is never taken
// with wakeLock_ held.
class SubscriberSync : public std::enable_shared_from_this<SubscriberSync> {
 public:
  // Reads one page of changes: since a snapshot (null: every row), of ids
  // above afterId, at most `limit` rows.
  using PageReader = std::function<ChangeRead(const std::string* since, DbId afterId, int limit,
                                              SubscriberChangePage& page)>;
  struct Timing {
    // Between two reads of the thread; 0: no thread, reads only through
    // RefreshNow (tests).
    std::chrono::milliseconds period{1000};
    std::chrono::milliseconds maxAge{5000};  // how old a read the table answers on
    int pageRows = 5000;
    // How long Shutdown waits for a read in progress.
    std::chrono::milliseconds joinLimit{5000};
  };
  enum class Answer {
    kFound,    // the outputs hold the row
    kUnknown,  // no such MAC in the database
    kStale,    // the table cannot tell: ask the database
  };

  // Makes the table and starts its thread (its first read at once). The
  // age of a read is told by `clock`, which must outlive the table.
  static std::shared_ptr<SubscriberSync> Make(
      PageReader read, Timing timing,
      const platform::SteadyClock& clock = platform::RealSteadyClock());
  // Ends the thread: a read in progress stops after its page. A read still
  // waiting on the database after `joinLimit` is given up: its thread ends,
  // and lets go of the table, when the call returns. Safe to call again.
  void Shutdown();
  ~SubscriberSync();
  SubscriberSync(const SubscriberSync&) = delete;
  SubscriberSync& operator=(const SubscriberSync&) = delete;

  // As SubscriberTable::Find while the table is fresh and `mac` not held
  // (Changed); kStale otherwise. kUnknown and kStale leave the outputs
  // alone.
  Answer Find(const std::uint8_t mac[6], int& status, SubscriberRec& rec, SubscriberKeys* keys,
              bool& keysValid) const;
  // Returns once a read that began after this call has ended: at once when
  // one did meanwhile, else after one made here. False when that read
  // failed (the table then answers kStale until a read succeeds) or was
  // late (the table answers on, without what was changed since its last
  // good read).
  bool RefreshNow();
  // This process has changed (and committed) the row of `mac`: until a read
  // begun after this call is in the table, Find answers kStale for it; the
  // thread reads at once (without a thread, RefreshNow runs here).
  void Changed(const std::uint8_t mac[6]);
  // The id of the row the table holds for `mac`, or -1 (none, or held).
  DbId RowOf(const std::uint8_t mac[6]) const;
  std::size_t Size() const { return table_.Size(); }

 private:
  SubscriberSync(PageReader read, Timing timing, const platform::SteadyClock& clock);
  // One read; requires refreshLock_. `full` tells whether it read every row.
  bool Refresh(bool& full);
  // Reads the pages since snapshot_ (every row when `full`); kRead when all
  // came. `snapshot` gets the first page's.
  ChangeRead ReadPages(bool full, std::uint32_t generation, std::string& snapshot);
  void Run(platform::StoppableThread::Control& control);

  const PageReader read_;
  const Timing timing_;
  const platform::SteadyClock& clock_;
  SubscriberTable table_;
  std::mutex refreshLock_;
  std::string snapshot_;  // of the last good read; empty before the first
  std::uint32_t generation_ = 0;
  std::atomic<bool> fresh_{false};
  std::atomic<platform::SteadyClock::TimePoint> lastGoodAt_{};  // when it began
  // What the table's age is told from: the beginning of the last good read,
  // or the end of a late read since.
  std::atomic<platform::SteadyClock::TimePoint> currentAt_{};
  std::atomic<std::uint64_t> started_{0};    // reads begun
  std::atomic<std::uint64_t> completed_{0};  // the number of the last read ended
  std::atomic<bool> stopping_{false};
  std::mutex wakeLock_;
  std::condition_variable_any wake_;
  bool readAsked_ = false;
  platform::StoppableThread thread_;
};
