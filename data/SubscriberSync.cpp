#include "data/SubscriberSync.h"

#include <cstdlib>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/Trace.h"

namespace {

// Removals stay in the database a day (db/subscriber_changes.sql): a table
// whose last good read is older than this reads every row again.
constexpr std::chrono::hours kChangesKept{1};

// The oldest transaction still running in a snapshot's text "xmin:xmax:...".
std::uint64_t XminOf(const std::string& snapshot) {
  return std::strtoull(snapshot.c_str(), nullptr, 10);
}

}  // namespace

SubscriberSync::SubscriberSync(PageReader read, Timing timing, const platform::SteadyClock& clock)
    : read_(std::move(read)), timing_(timing), clock_(clock) {}

std::shared_ptr<SubscriberSync> SubscriberSync::Make(PageReader read, Timing timing,
                                                     const platform::SteadyClock& clock) {
  std::shared_ptr<SubscriberSync> sync(new SubscriberSync(std::move(read), timing, clock));
  if (timing.period.count() > 0) {
    sync->thread_.Start(
        "Sub Table Read",
        [self = sync](platform::StoppableThread::Control& control) { self->Run(control); });
  }
  return sync;
}

void SubscriberSync::Shutdown() {
  stopping_.store(true);
  thread_.Stop(static_cast<int>(timing_.joinLimit.count()));
}

// The thread has let go of its share: it has ended, or this runs on it.
SubscriberSync::~SubscriberSync() { thread_.Stop(); }

SubscriberSync::Answer SubscriberSync::Find(const std::uint8_t mac[6], int& status,
                                            SubscriberRec& rec, SubscriberKeys* keys,
                                            bool& keysValid) const {
  if (!fresh_.load() || clock_.Now() - currentAt_.load() >= timing_.maxAge) return Answer::kStale;
  switch (table_.Find(mac, status, rec, keys, keysValid)) {
    case SubscriberTable::Found::kRow: return Answer::kFound;
    case SubscriberTable::Found::kNone: return Answer::kUnknown;
    case SubscriberTable::Found::kHeld: break;
  }
  return Answer::kStale;
}

void SubscriberSync::Changed(const std::uint8_t mac[6]) {
  // A read numbered above this began after the change.
  table_.Hold(PackedMac(mac), started_.load());
  if (!thread_.Joinable()) {
    RefreshNow();
    return;
  }
  {
    std::lock_guard lock(wakeLock_);
    readAsked_ = true;
  }
  wake_.notify_one();
}

DbId SubscriberSync::RowOf(const std::uint8_t mac[6]) const {
  int status = 0;
  SubscriberRec rec;
  bool keysValid = false;
  return table_.Find(mac, status, rec, nullptr, keysValid) == SubscriberTable::Found::kRow
             ? rec.subscriberId
             : DbId::None();
}

bool SubscriberSync::RefreshNow() {
  // A read numbered above this began after the call, so after whatever
  // the caller changed before it.
  const std::uint64_t before = started_.load();
  std::lock_guard lock(refreshLock_);
  if (completed_.load() > before) return fresh_.load();
  bool full = false;
  return Refresh(full);
}

bool SubscriberSync::Refresh(bool& full) {
  const std::uint64_t number = started_.fetch_add(1) + 1;
  const auto began = clock_.Now();
  full = snapshot_.empty() || began - lastGoodAt_.load() > kChangesKept;
  const std::uint32_t generation = full ? ++generation_ : generation_;
  std::string snapshot;
  ChangeRead read = ReadPages(full, generation, snapshot);
  if (read == ChangeRead::kRead && !full && XminOf(snapshot) < XminOf(snapshot_)) {
    // Transaction ids went back: another database (restored, replaced).
    full = true;
    read = ReadPages(true, ++generation_, snapshot);
  }
  const bool ok = read == ChangeRead::kRead;
  if (ok) {
    if (full) table_.Sweep(generation_);
    table_.Release(number);
    snapshot_ = std::move(snapshot);
    lastGoodAt_.store(began);
    currentAt_.store(began);
    if (full) {
      TracePrintf(0, "PData: subscriber table read, %zu rows in %lld ms", table_.Size(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             clock_.Now() - began)
                                             .count()));
    }
  } else if (read == ChangeRead::kLate) {
    // Held by another session until at least now: nothing in it changed.
    // A table not read whole yet stays unread.
    currentAt_.store(clock_.Now());
    TracePrintf(0, "PData: subscriber table read late: the table is held, its rows answer on");
  } else {
    TracePrintf(0, "PData: subscriber table read failed");
  }
  if (read != ChangeRead::kLate) fresh_.store(ok);
  completed_.store(number);
  return ok;
}

ChangeRead SubscriberSync::ReadPages(bool full, std::uint32_t generation, std::string& snapshot) {
  std::vector<std::uint64_t> removed;
  std::unordered_set<std::uint64_t> put;
  DbId after{0};
  for (bool first = true;; first = false) {
    if (stopping_.load()) return ChangeRead::kFailed;
    SubscriberChangePage page;
    const ChangeRead read = read_(full ? nullptr : &snapshot_, after, timing_.pageRows, page);
    if (read != ChangeRead::kRead) return read;
    if (first) {
      snapshot = page.snapshot;
      removed = std::move(page.removed);
    }
    for (auto& [mac, row] : page.rows) {
      table_.Put(mac, row, generation);
      if (!full) put.insert(mac);
    }
    if (page.changedRows < timing_.pageRows) break;
    after = page.lastId;
  }
  // A MAC removed and given to a row again is that row's: removals go last,
  // so that a look-up never misses a row that is there.
  for (const std::uint64_t mac : removed) {
    if (put.count(mac) == 0) table_.Remove(mac);
  }
  return ChangeRead::kRead;
}

void SubscriberSync::Run(platform::StoppableThread::Control& control) {
  for (;;) {
    bool ok = false;
    bool full = false;
    {
      std::lock_guard lock(refreshLock_);
      ok = Refresh(full);
    }
    if (control.StopRequested()) return;
    // What changed while every row was read comes at once, not a period
    // later: that read may have taken longer than the table may wait.
    if (ok && full) continue;
    std::unique_lock lock(wakeLock_);
    wake_.wait_for(lock, control.StopToken(), timing_.period, [this] { return readAsked_; });
    if (control.StopRequested()) return;
    readAsked_ = false;
  }
}
