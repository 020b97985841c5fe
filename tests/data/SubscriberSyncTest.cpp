/*
 * Tests SubscriberSync, which keeps an in-memory table of subscribers by MAC, filled by a change
 * reader that pages through the database and then reads only what changed since a snapshot.
 * FakeDatabase plays that reader: each change takes the next version, removals are logged with
 * theirs, and reads can fail, come back late or be held until released, so tests can order reads
 * against changes. The fixture builds syncs on a manual steady clock, and Find answers found,
 * unknown, or stale when the database must answer. The last test runs lookups on SubscriberTable
 * beside writes to check that rows are never seen half-written.
 */
#include "data/SubscriberSync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CommonOVLCrypto/KeyTables.h"
#include "data/SubscriberCipher.h"
#include "foundation/InstallSettings.h"
#include "platform/SharedOwner.h"
#include "platform/SteadyClock.h"
#include "platform/StoppableThread.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

// Key bytes are seed * 31 + i * 7 modulo 256, so each seed gives its own key and a key can be
// checked against the seed it came from.
void KeyOf(int seed, std::uint8_t key[SubscriberKeys::kKeySize]) {
  for (std::size_t i = 0; i < SubscriberKeys::kKeySize; ++i) {
    key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
  }
}

// MAC n is a fixed prefix with n in the low bytes.
std::uint64_t MacNumber(int n) { return 0x02A4E7000000ull + static_cast<std::uint64_t>(n); }

// The rows of a database as the change reader sees them: each change takes
// the next version, a snapshot is the version it was taken at, and a read
// since a snapshot gives what changed after it, a page of rows at a time.
class FakeDatabase {
 public:
  // Adds or changes row `id`: its MAC, status and key (plain, or in the
  // database's secure form).
  void Put(int row, int mac, int status, int keySeed, bool blob = false) {
    // If the row already has another MAC, the old MAC is logged as removed at a version below the
    // row's new one, so a read since an earlier snapshot drops the old MAC and then adds the new.
    const DbId id(row);
    std::lock_guard lock(lock_);
    auto found = rows_.find(id);
    if (found != rows_.end() && found->second.mac != MacNumber(mac)) {
      removals_.push_back({found->second.mac, ++version_});
    }
    // Every Put takes a new version, even when nothing changes, so the row comes back in the next
    // read.
    rows_[id] = Row{MacNumber(mac), status, keySeed, blob, ++version_};
  }
  void Delete(int row) {
    const DbId id(row);
    std::lock_guard lock(lock_);
    // at throws for a missing row; the row's MAC is logged as removed.
    removals_.push_back({rows_.at(id).mac, ++version_});
    rows_.erase(id);
  }
  // Another database: its versions start again below every earlier one.
  void Replace(const std::vector<int>& kept) {
    std::lock_guard lock(lock_);
    std::map<DbId, Row> rows;
    for (int id : kept) rows[DbId(id)] = rows_.at(DbId(id));
    rows_.swap(rows);
    removals_.clear();
    // Versions fall to 1, below any snapshot taken earlier (they began at 100), and the removal
    // log is emptied. A read since an old snapshot would therefore see no change, so the test that
    // drops row 2 relies on the sync reading the whole database again.
    version_ = 1;
    for (auto& [id, row] : rows_) row.version = 1;
  }
  void SetFailing(bool failing) { failing_.store(failing); }
  // Reads wait out their lock time-out: another session holds the table.
  void SetLate(bool late) { late_.store(late); }
  // Reads made from now on keep their answer until Release.
  void Hold() {
    std::lock_guard lock(holdLock_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(holdLock_);
      held_ = false;
    }
    released_.notify_all();
  }
  // Lets one held read go on; the later ones are still held.
  void ReleaseOne() {
    {
      std::lock_guard lock(holdLock_);
      ++passes_;
    }
    released_.notify_all();
  }
  int Waiting() const { return waiting_.load(); }
  int Reads() const { return reads_.load(); }
  // Reads that have given their answer back.
  int Answered() const { return answered_.load(); }

  ChangeRead Read(const std::string* since, DbId after, int limit, SubscriberChangePage& page) {
    ++reads_;
    if (failing_.load()) return ChangeRead::kFailed;
    if (late_.load()) return ChangeRead::kLate;
    {
      std::lock_guard lock(lock_);
      // The snapshot leads with the current version, as in 107:108: when version_ is 107; stoull
      // below reads only that leading number, up to the first colon.
      page.snapshot = std::to_string(version_) + ":" + std::to_string(version_ + 1) + ":";
      const std::uint64_t from = since ? std::stoull(*since) : 0;
      // Removals come only with the first page of a change read, the page with no row before it,
      // so later pages do not repeat them.
      if (since && !after.IsRow()) {
        for (const auto& [mac, version] : removals_) {
          if (version > from) page.removed.push_back(mac);
        }
      }
      // Rows after `after`, in id order, up to limit per page; lastId lets the caller ask for the
      // next page. With a snapshot, rows not changed since it are skipped and do not count towards
      // the limit.
      for (auto it = rows_.upper_bound(after); it != rows_.end() && page.changedRows < limit; ++it) {
        const Row& row = it->second;
        if (since && row.version <= from) continue;
        ++page.changedRows;
        page.lastId = it->first;
        page.rows.emplace_back(row.mac, Made(it->first, row));
      }
    }
    // The page is complete before this wait, so a held read returns what the database held when it
    // began, even if rows change meanwhile.
    std::unique_lock hold(holdLock_);
    ++waiting_;
    // A pass from ReleaseOne lets one waiter through while held_ stays set; Release lets every
    // waiter through.
    released_.wait(hold, [this] { return !held_ || passes_ > 0; });
    // A pass is used up only while held_ is set; passes left after Release are not counted down.
    if (held_) --passes_;
    --waiting_;
    ++answered_;
    return ChangeRead::kRead;
  }

 private:
  struct Row {
    std::uint64_t mac = 0;
    int status = 0;
    int keySeed = 0;
    bool blob = false;
    std::uint64_t version = 0;
  };
  // Fills the fixed values 90, 91, 0x71 and 0x72 that a test checks; the account is the id in four
  // hex digits, so row 2 gives 0002.
  static SubscriberRow Made(DbId id, const Row& row) {
    SubscriberRow made;
    made.subscriberId = id;
    made.status = row.status;
    made.supervisionSeconds = 90;
    made.lookupValue = 91;
    made.city = 0x71;
    made.csid = 0x72;
    std::snprintf(made.account, sizeof made.account, "%04X", static_cast<unsigned>(id.value()));
    std::uint8_t key[SubscriberKeys::kKeySize];
    KeyOf(row.keySeed, key);
    if (row.blob) {
      // The secure form is made by EncryptSubscriberKey; if that fails, the row carries no key.
      made.key.form = EncryptSubscriberKey(key, made.key.bytes) ? StoredKey::Form::kBlob
                                                                : StoredKey::Form::kNone;
    } else {
      made.key.form = StoredKey::Form::kPlain;
      std::memcpy(made.key.bytes, key, sizeof key);
    }
    return made;
  }

  std::mutex lock_;  // guards rows_, removals_, version_
  std::map<DbId, Row> rows_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> removals_;  // MAC, version
  std::uint64_t version_ = 100;
  std::atomic<bool> failing_{false};
  std::atomic<bool> late_{false};
  std::atomic<int> reads_{0};
  std::atomic<int> waiting_{0};
  std::atomic<int> answered_{0};
  std::mutex holdLock_;  // guards held_ and passes_
  std::condition_variable released_;
  bool held_ = false;
  int passes_ = 0;
};

class SubscriberSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = home_.Etc() + "install.conf";
    ASSERT_TRUE(WriteInstallSettingsWithRandomKeys(path).ok());
    InstallSettings settings;
    ASSERT_TRUE(ReadInstallSettings(path, settings).ok());
    SetCipherKeyMaterial(settings);
    SetKeyFragment(reinterpret_cast<const unsigned char*>(settings.keyFragment.data()), 16, 10);
  }

  // A table that reads only when asked, unless a period is given.
  platform::SharedOwner<SubscriberSync> Make(std::chrono::milliseconds period = 0ms, int pageRows = 100) {
    return MakeOn(db_, period, pageRows);
  }
  platform::SharedOwner<SubscriberSync> MakeOn(FakeDatabase& db, std::chrono::milliseconds period = 0ms,
                                         int pageRows = 100) {
    SubscriberSync::Timing timing;
    timing.period = period;
    timing.pageRows = pageRows;
    return platform::SharedOwner<SubscriberSync>(SubscriberSync::Make(
        [&db](const std::string* since, DbId after, int limit, SubscriberChangePage& page) {
          return db.Read(since, after, limit, page);
        },
        timing, clock_));
  }

  // The status of MAC n in the table, -1 when it holds none, -2 when it
  // cannot tell; with the key it gives checked against `keySeed`.
  int StatusOf(const SubscriberSync& sync, int n, int keySeed = -1) {
    std::uint8_t mac[6];
    const std::uint64_t number = MacNumber(n);
    // Big-endian from the 48-bit number: byte 0 is bits 40 to 47 and byte 5 is n's low byte.
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(number >> (40 - 8 * i));
    int status = -9;
    SubscriberRec rec;
    SubscriberKeys keys;
    bool keysValid = false;
    // Every answer maps to a value of its own, and the status is checked only on a hit, where the
    // MAC must match too.
    switch (sync.Find(mac, status, rec, &keys, keysValid)) {
      case SubscriberSync::Answer::kStale: return -2;
      case SubscriberSync::Answer::kUnknown: return -1;
      case SubscriberSync::Answer::kFound: break;
    }
    EXPECT_EQ(0, std::memcmp(rec.mac, mac, 6));
    if (keySeed >= 0) {
      EXPECT_TRUE(keysValid);
      std::uint8_t key[SubscriberKeys::kKeySize];
      KeyOf(keySeed, key);
      SubscriberKeys expected;
      MakeBlowfishSchedule(key, expected);
      // The whole SubscriberKeys is compared, so both the key data and the schedule built from it
      // must match.
      EXPECT_EQ(0, std::memcmp(&keys, &expected, sizeof keys)) << "key data and schedule";
    }
    return status;
  }

  testsupport::TempHome home_;
  FakeDatabase db_;
  platform::ManualSteadyClock clock_;
};

TEST_F(SubscriberSyncTest, AnswersFromItsRowsOnceReadAndCannotTellBefore) {
  db_.Put(1, 1, 1, 11);
  db_.Put(2, 2, 3, 22, true);
  db_.SetFailing(true);
  const auto sync = Make();
  // A failed first read leaves the table unread, so Find answers stale, not unknown.
  EXPECT_FALSE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "not read: the database must answer";

  db_.SetFailing(false);
  ASSERT_TRUE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1, 11), 1) << "plain key data, sealed in the table";
  EXPECT_EQ(StatusOf(*sync, 2, 22), 3) << "the database's secure form";
  EXPECT_EQ(StatusOf(*sync, 3), -1) << "a MAC the database does not hold";

  std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 2};
  int status = 0;
  SubscriberRec rec;
  bool keysValid = true;
  // Keys may be null, in which case only the record is filled.
  ASSERT_EQ(sync->Find(mac, status, rec, nullptr, keysValid), SubscriberSync::Answer::kFound);
  EXPECT_EQ(rec.subscriberId, DbId(2));
  EXPECT_EQ(rec.status, 3);
  EXPECT_EQ(rec.city, 0x71);
  EXPECT_EQ(rec.csid, 0x72);
  EXPECT_STREQ(rec.account, "0002");
  EXPECT_EQ(rec.supervisionSeconds, 90);
  EXPECT_EQ(rec.lookupValue, 91);
}

TEST_F(SubscriberSyncTest, ChangesMadeElsewhereAreInAfterTheNextRead) {
  struct Case {
    const char* what;
    void (*change)(FakeDatabase&);
    int mac;
    int status;  // after the read; -1 none
    int keySeed;
  };
  const Case cases[] = {
      {"a status", [](FakeDatabase& db) { db.Put(1, 1, 3, 11); }, 1, 3, 11},
      {"new key data", [](FakeDatabase& db) { db.Put(1, 1, 1, 12); }, 1, 1, 12},
      {"enciphered by the patch", [](FakeDatabase& db) { db.Put(1, 1, 1, 11, true); }, 1, 1, 11},
      {"a new subscriber", [](FakeDatabase& db) { db.Put(5, 5, 1, 55); }, 5, 1, 55},
      {"a deleted row", [](FakeDatabase& db) { db.Delete(2); }, 2, -1, -1},
      {"a MAC taken over: the old one", [](FakeDatabase& db) { db.Put(2, 6, 1, 66); }, 2, -1, -1},
      {"a MAC taken over: the new one", [](FakeDatabase& db) { db.Put(2, 6, 1, 66); }, 6, 1, 66},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh database with rows 1 and 2 already read, so one case's change does
    // not reach the next.
    FakeDatabase db;
    db.Put(1, 1, 1, 11);
    db.Put(2, 2, 1, 22);
    const auto sync = MakeOn(db);
    ASSERT_TRUE(sync->RefreshNow());
    const int before = StatusOf(*sync, c.mac);
    c.change(db);
    // Until RefreshNow reads again, Find answers from the last read.
    EXPECT_EQ(StatusOf(*sync, c.mac), before) << "what the last read saw";
    ASSERT_TRUE(sync->RefreshNow());
    EXPECT_EQ(StatusOf(*sync, c.mac, c.keySeed), c.status);
  }
}

TEST_F(SubscriberSyncTest, ItsThreadReadsEveryPeriod) {
  db_.Put(1, 1, 1, 11);
  // With a 5 ms period the sync's own thread reads, without any call to RefreshNow.
  const auto sync = Make(5ms);
  ASSERT_TRUE(WaitUntil([&] { return StatusOf(*sync, 1) == 1; }));
  db_.Put(1, 1, 3, 11);
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(*sync, 1) == 3; }));
}

TEST_F(SubscriberSyncTest, ATooOldOrFailedReadLeavesTheAnswerToTheDatabase) {
  db_.Put(1, 1, 1, 11);
  const auto sync = Make();
  ASSERT_TRUE(sync->RefreshNow());
  // At 4999 ms after the read the table still answers; 1 ms more makes it five seconds old and
  // stale.
  clock_.Advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(StatusOf(*sync, 1), 1);
  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "five seconds without a read";
  ASSERT_TRUE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), 1);

  db_.SetFailing(true);
  // A failed read makes the table stale at once, though the good read before it is recent.
  EXPECT_FALSE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "a failed read, however recent the one before";
  db_.SetFailing(false);
  ASSERT_TRUE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), 1);
}

// A read that waited out its lock time-out (another session holds the
// table, which then changes for nobody) leaves the table answering: for the
// table's age a late read counts from its end. A MAC this process changed
// stays the database's, and a table never read stays unread; once a read
// fails (the database down) the answer is the database's again.
TEST_F(SubscriberSyncTest, ALateReadLeavesTheTableAnswering) {
  db_.Put(1, 1, 1, 11);
  db_.Put(2, 2, 1, 22);
  const auto sync = Make();
  db_.SetLate(true);
  // Late on the very first read: nothing has been read, so the answer stays stale.
  EXPECT_FALSE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "never read: a late read tells nothing";
  db_.SetLate(false);
  ASSERT_TRUE(sync->RefreshNow());
  db_.SetLate(true);
  std::uint8_t changed[6] = {0x02, 0xA4, 0xE7, 0, 0, 2};
  // MAC 2 is handed to the database; with every read late, no read begun after the change
  // completes, so it stays stale throughout.
  sync->Changed(changed);  // its read is late too
  for (int read = 0; read < 10; ++read) {
    EXPECT_FALSE(sync->RefreshNow()) << "late is not read";
    // Each late read restarts the five seconds, so 4999 ms steps keep the table answering through
    // ten reads.
    clock_.Advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(StatusOf(*sync, 1, 11), 1) << "50 s of late reads, each within 5 s of the last";
    EXPECT_EQ(StatusOf(*sync, 2), -2) << "changed by this process: the database's to answer";
  }
  clock_.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "five seconds since the last late read";

  // Another late read restarts the age, so MAC 1 is answered again.
  EXPECT_FALSE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), 1);
  db_.SetLate(false);
  db_.SetFailing(true);
  EXPECT_FALSE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "a failed read ends the table's answers";
  db_.SetFailing(false);
  db_.SetLate(true);
  EXPECT_FALSE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "and a late read does not bring them back";
}

TEST_F(SubscriberSyncTest, ReadsPageByPage) {
  for (int n = 1; n <= 5; ++n) db_.Put(n, n, 1, n);
  // Page size 2 over five rows: the first read takes three pages, and the second finds only rows
  // 1, 3 and 5 changed.
  const auto sync = Make(0ms, 2);
  ASSERT_TRUE(sync->RefreshNow());
  EXPECT_EQ(sync->Size(), 5u);
  for (int n : {1, 3, 5}) db_.Put(n, n, 3, n);
  ASSERT_TRUE(sync->RefreshNow());
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(StatusOf(*sync, n, n), n % 2 ? 3 : 1) << n;
}

TEST_F(SubscriberSyncTest, AMacRemovedAndGivenToAnotherRowInOneReadIsThatRows) {
  db_.Put(1, 1, 1, 11);
  const auto sync = Make();
  ASSERT_TRUE(sync->RefreshNow());
  db_.Delete(1);
  // Row 1 is deleted and row 7 takes MAC 1 at a later version, so one change read carries both the
  // removal and the new row; MAC 1 must end up with row 7's status and key.
  db_.Put(7, 1, 3, 77);
  ASSERT_TRUE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1, 77), 3);
}

TEST_F(SubscriberSyncTest, AnotherDatabaseIsReadWhole) {
  db_.Put(1, 1, 1, 11);
  db_.Put(2, 2, 1, 22);
  const auto sync = Make();
  ASSERT_TRUE(sync->RefreshNow());
  // Only row 1 is kept, with versions back at 1.
  db_.Replace({1});
  ASSERT_TRUE(sync->RefreshNow());
  EXPECT_EQ(StatusOf(*sync, 1), 1);
  EXPECT_EQ(StatusOf(*sync, 2), -1) << "not in the database read";
}

TEST_F(SubscriberSyncTest, ARowThisProcessChangedIsTheDatabasesUntilAReadBegunAfterIsIn) {
  db_.Put(1, 1, 1, 11);
  db_.Put(2, 2, 1, 22);
  // An hour-long period: after its first reads the thread sleeps, so every later read here comes
  // from RefreshNow or from Changed waking it.
  const auto sync = Make(1h);
  // The thread reads every row, at once what changed meanwhile, then waits
  // (its second read over before the hold, which would hold it too).
  ASSERT_TRUE(WaitUntil([&] { return db_.Answered() == 2; }));
  ASSERT_EQ(StatusOf(*sync, 1), 1);
  // RowOf gives the row id a MAC belongs to.
  EXPECT_EQ(sync->RowOf(std::array<std::uint8_t, 6>{0x02, 0xA4, 0xE7, 0, 0, 1}.data()), DbId(1));
  // A read that has its answer and waits: it began before the change.
  db_.Hold();
  // This read has built its page and is held before returning, so its page predates the change
  // below.
  std::thread early([&] { sync->RefreshNow(); });
  ASSERT_TRUE(WaitUntil([&] { return db_.Waiting() == 1; }));
  db_.Put(1, 1, 3, 12);
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 1};
  // Changed hands MAC 1 to the database at once: Find answers stale and RowOf gives none, while
  // other MACs are still answered.
  sync->Changed(mac);
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "held at once";
  EXPECT_EQ(sync->RowOf(mac), DbId::None());
  EXPECT_EQ(StatusOf(*sync, 2), 1) << "the other rows are the table's";
  // Only the early read is let through; it began before the change, so it must not clear the hold
  // on MAC 1.
  db_.ReleaseOne();
  early.join();
  EXPECT_EQ(StatusOf(*sync, 1), -2) << "the read begun before the change does not end the hold";
  // The thread was woken for a read of its own.
  ASSERT_TRUE(WaitUntil([&] { return db_.Waiting() == 1; }));
  // The thread's read began after the change; once released it brings status 3 and key 12 and ends
  // the hold.
  db_.Release();
  EXPECT_TRUE(WaitUntil([&] { return StatusOf(*sync, 1) == 3; }));
  EXPECT_EQ(StatusOf(*sync, 1, 12), 3);
}

// Whether the thread `tid` of this process sleeps in the kernel (as one
// waiting for a lock does).
bool Sleeping(pid_t tid) {
  // The thread's state letter follows the last ')' and a space, since the name in parentheses may
  // itself contain ')'; 'S' is an interruptible sleep.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

TEST_F(SubscriberSyncTest, RefreshNowWaitsForAReadThatBeganAfterIt) {
  db_.Put(1, 1, 1, 11);
  const auto sync = Make();
  ASSERT_TRUE(sync->RefreshNow());
  // A read that has its answer and waits: it began before the change.
  db_.Hold();
  // Held with the old status 1; the callers started after the Put below must not settle for its
  // answer.
  std::thread early([&] { sync->RefreshNow(); });
  ASSERT_TRUE(WaitUntil([&] { return db_.Waiting() == 1; }));
  db_.Put(1, 1, 3, 11);
  constexpr int kCallers = 8;
  // The ids start at 0, and each caller sets its own before calling RefreshNow.
  std::vector<std::atomic<pid_t>> tids(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      tids[i].store(static_cast<pid_t>(::gettid()));
      EXPECT_TRUE(sync->RefreshNow());
      EXPECT_EQ(StatusOf(*sync, 1), 3);
    });
  }
  for (auto& tid : tids) {
    // Waits until every caller is blocked inside RefreshNow, asleep in the kernel, before anything
    // is released.
    ASSERT_TRUE(WaitUntil([&] { return tid.load() != 0 && Sleeping(tid.load()); }));
  }
  const int readsBefore = db_.Reads();
  db_.Release();
  early.join();
  for (std::thread& t : callers) t.join();
  // The eight callers, started after the change, are all served by one new read after the release.
  EXPECT_EQ(db_.Reads() - readsBefore, 1) << "one read for all the callers";
}

// A read waiting on a database that does not answer does not hold up the
// shutdown: its thread is given up and lets go of the table once the read
// returns.
TEST_F(SubscriberSyncTest, AShutdownGivesUpAReadThatWaitsAndTheReadEndsLaterOnTheTable) {
  db_.Put(1, 1, 1, 11);
  // Held before the sync exists, so its thread's first periodic read waits.
  db_.Hold();
  SubscriberSync::Timing timing;
  timing.period = 5ms;
  // Shutdown waits 20 ms for the thread, then gives it up and returns.
  timing.joinLimit = 20ms;
  std::shared_ptr<SubscriberSync> sync = SubscriberSync::Make(
      [this](const std::string* since, DbId after, int limit, SubscriberChangePage& page) {
        return db_.Read(since, after, limit, page);
      },
      timing);
  // Observes when the last owner, the given-up thread, lets the sync go.
  const std::weak_ptr<SubscriberSync> weak = sync;
  ASSERT_TRUE(WaitUntil([&] { return db_.Waiting() == 1; }));
  const int givenUpBefore = platform::StoppableThread::GivenUpRunning();
  sync->Shutdown();
  sync.reset();
  // GivenUpRunning counts threads that were given up but are still running.
  EXPECT_EQ(platform::StoppableThread::GivenUpRunning(), givenUpBefore + 1);
  EXPECT_FALSE(weak.expired()) << "the given-up read still holds the table";
  // The read returns, its thread ends, and the count falls back.
  db_.Release();
  EXPECT_TRUE(WaitUntil([&] { return platform::StoppableThread::GivenUpRunning() == givenUpBefore; }));
  EXPECT_TRUE(weak.expired()) << "its thread freed the table";
}

TEST(SubscriberTableThreadsTest, LookupsBesideChangesSeeWholeRows) {
  SubscriberTable table;
  constexpr int kMacs = 16;
  constexpr int kRounds = 300;
  std::atomic<bool> stop{false};
  // A row's status is its version and its key comes from the same seed, so a reader can tell which
  // version a key belongs to; the generation stamped on the row is version % 2.
  auto put = [&](int mac, int version) {
    SubscriberRow row;
    row.subscriberId = DbId(mac);
    row.status = version;
    row.key.form = StoredKey::Form::kPlain;
    KeyOf(version, row.key.bytes);
    table.Put(MacNumber(mac), row, static_cast<std::uint32_t>(version % 2));
  };
  for (int mac = 0; mac < kMacs; ++mac) put(mac, 0);
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; !stop.load(); ++i) {
        const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, static_cast<std::uint8_t>((i + r) % kMacs)};
        int status = -1;
        SubscriberRec rec;
        SubscriberKeys keys;
        bool keysValid = false;
        if (table.Find(mac, status, rec, &keys, keysValid) != SubscriberTable::Found::kRow) continue;
        std::uint8_t key[SubscriberKeys::kKeySize];
        KeyOf(status, key);
        // A found row whose key is not the one for its own status was read half-written.
        if (!keysValid || std::memcmp(keys.keyData, key, sizeof key) != 0) ++torn;
      }
    });
  }
  for (int version = 1; version <= kRounds; ++version) {
    for (int mac = 0; mac < kMacs; ++mac) put(mac, version);
    if (version % 50 == 0) {
      // Every 50 rounds one MAC is removed and added again, and a MAC beyond the sixteen is added
      // with the other generation; Sweep with this round's generation must then drop it, as the
      // final size of 16 shows.
      table.Remove(MacNumber(version % kMacs));
      put(version % kMacs, version);
      put(kMacs + version, version + 1);  // not of this round's generation
      table.Sweep(static_cast<std::uint32_t>(version % 2));
    }
  }
  stop.store(true);
  // Readers stop only after all writes, so every change above ran beside lookups.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0) << "every row found carries its own key data";
  EXPECT_EQ(table.Size(), static_cast<std::size_t>(kMacs));
}

}  // namespace
