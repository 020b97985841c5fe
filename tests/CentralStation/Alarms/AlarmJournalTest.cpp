#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmJournal.h"
#include "CentralStation/Alarms/AlarmRecCoding.h"
#include "CentralStation/Alarms/SourceAnswers.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"
#include "platform/Sinks.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/WaitUntil.h"

namespace {

using alarmtest::QueueFixture;

// A record with every field set to something of its own.
AlarmRecPtr FullRecord(std::uint64_t id, int n) {
  AlarmRecPtr rec = MakeAlarmRec();
  for (std::size_t i = 0; i < sizeof rec->body; ++i) rec->body[i] = static_cast<std::uint8_t>(n + i);
  rec->flags = kFlagsCommunicatorAlarm | kAlarmPending;
  for (std::size_t i = 0; i < kLocalTimeSize; ++i) rec->localTime[i] = static_cast<std::uint8_t>(20 + i);
  rec->rxLine = 3;
  rec->prefixLength = 11;
  std::snprintf(rec->automationText, sizeof rec->automationText, "01 %04X 18 E131 01 C%03d", n, n);
  std::snprintf(rec->description, sizeof rec->description, "Burglary %d", n);
  std::snprintf(rec->displayText, sizeof rec->displayText, "alarm %d", n);
  rec->automationState = -2;
  rec->peerPort = 40000;
  rec->automationPort = 2000;
  std::snprintf(rec->peerIP, sizeof rec->peerIP, "10.1.2.%d", n);
  std::snprintf(rec->macText, sizeof rec->macText, "02a4e7%06d", n);
  rec->rawMessage[0] = 0xAB;
  rec->rawMessage[kRawMessageSize - 1] = 0xCD;
  rec->rawLength = 77;
  rec->automationAnswer[0] = 0x06;
  rec->receiverNumber = 12;
  rec->groupNumber = 345;
  rec->messageType = kRecTypeAlarm;
  rec->delay = 9;
  rec->dueTime = 1'800'000'000 + n;
  rec->ackExtra = 3;
  rec->eventText[kEventTextSize - 1] = 0x7F;
  rec->originBits = 0x3E00;
  std::snprintf(rec->localIP, sizeof rec->localIP, "127.0.0.1");
  rec->connectionKind = kConnectionTCP;
  rec->id = id;
  return rec;
}

// The standard CRC-32 that guards every journal entry.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

bool IsZero(const std::uint8_t (&key)[kRecordKeySize]) {
  return std::all_of(std::begin(key), std::end(key), [](std::uint8_t b) { return b == 0; });
}

std::vector<std::string> Displays(const std::vector<AlarmRecPtr>& records) {
  std::vector<std::string> out;
  for (const AlarmRecPtr& rec : records) out.emplace_back(rec->displayText);
  return out;
}

class AlarmJournalTest : public QueueFixture, public ::testing::Test {
 protected:
  std::string Path() const { return home_.Home() + kAlarmJournalName; }
  std::unique_ptr<AlarmJournal> Create(const std::vector<const AlarmRec*>& records = {}) {
    std::string error;
    auto journal = AlarmJournal::Create(Path(), records, error);
    EXPECT_NE(journal, nullptr) << error;
    return journal;
  }
  std::uintmax_t FileSize() const { return std::filesystem::file_size(Path()); }
};

// A record comes back from the journal with every field as it was put,
// holding no connection; removed records and older states do not come back,
// and the order is the order of the queue ids.
TEST_F(AlarmJournalTest, KeepsTheLatestStateOfEveryRecordNotRemoved) {
  AlarmRecPtr first = FullRecord(5, 1);
  AlarmRecPtr second = FullRecord(6, 2);
  AlarmRecPtr third = FullRecord(7, 3);
  third->socket = 99;  // a connection is never written
  {
    auto journal = Create({first.get()});
    journal->Put(*second);
    journal->Put(*third);
    second->flags |= kAlarmDelivered | kAlarmAcknowledged;
    const std::uint64_t ticket = journal->Put(*second);
    journal->Remove(first->id);
    journal->Remove(42);  // never put: ignored
    EXPECT_TRUE(journal->WaitKept(ticket));
    EXPECT_FALSE(journal->Keeps(first->id));
    EXPECT_TRUE(journal->Keeps(third->id));
  }
  third->socket = -1;
  AlarmJournalRead read = ReadAlarmJournal(Path());
  EXPECT_FALSE(read.damaged);
  ASSERT_EQ(Displays(read.records), (std::vector<std::string>{"alarm 2", "alarm 3"}));
  EXPECT_EQ(read.records[0]->flags, second->flags);
  second->id = 0;
  third->id = 0;
  EXPECT_EQ(EncodeAlarmRec(*read.records[0]), EncodeAlarmRec(*second));
  EXPECT_EQ(EncodeAlarmRec(*read.records[1]), EncodeAlarmRec(*third));
  EXPECT_EQ(read.records[1]->socket, -1);
  EXPECT_EQ(read.records[1]->id, 0u);
}

// A later state and a removal are in the file as soon as their batch is
// written, while the journal still runs and without a new record after
// them: a receiver killed then reads them at its next start.
TEST_F(AlarmJournalTest, StatesAndRemovalsAreWrittenWithoutALaterRecord) {
  AlarmRecPtr first = FullRecord(5, 1);
  AlarmRecPtr second = FullRecord(6, 2);
  auto journal = Create({first.get()});
  ASSERT_TRUE(journal->WaitKept(journal->Put(*second)));
  second->flags |= kAlarmDelivered | kAlarmAcknowledged;
  journal->Remove(first->id);
  ASSERT_TRUE(journal->WaitKept(journal->PutState(*second)));

  const std::string copy = Path() + ".copy";
  std::filesystem::copy_file(Path(), copy);
  AlarmJournalRead read = ReadAlarmJournal(copy);
  EXPECT_FALSE(read.damaged);
  ASSERT_EQ(Displays(read.records), (std::vector<std::string>{"alarm 2"}));
  EXPECT_EQ(read.records[0]->flags, second->flags);
}

// Damage costs only the damaged entries: reading steps over each one to
// the next entry that checks (by the damaged entry's own length when that
// is intact, else by searching), a damaged header hides nothing, a damaged
// entry is never taken for a record, and the file is moved aside (kept for
// a look, never read again). A missing file reads as an empty journal.
TEST_F(AlarmJournalTest, DamagedEntriesAreSkippedAndEveryEntryThatChecksIsKept) {
  EXPECT_TRUE(ReadAlarmJournal(Path()).records.empty());
  EXPECT_FALSE(ReadAlarmJournal(Path()).damaged);
  // Where each entry starts: puts of alarms 1 to 6, the removal of alarm 2,
  // and a new state of alarm 3.
  enum { kPut1, kPut2, kPut3, kPut4, kPut5, kPut6, kRemove2, kUpdate3, kEnd };
  constexpr std::size_t kHeaderBytes = 0;  // a place in the file header
  const struct {
    const char* name;
    std::vector<std::pair<int, std::size_t>> flips;  // entry (or -1: the header), byte in it
    std::size_t cutBytes;                            // cut off the end
    std::vector<std::string> kept;
    int parts;
    int damagedAt;  // entry of the first damage, -1 the header
  } cases[] = {
      {"a byte inside a record", {{kPut4, 300}}, 0,
       {"alarm 1", "alarm 3 sent", "alarm 5", "alarm 6"}, 1, kPut4},
      {"a byte of the header", {{-1, 2}}, 0,
       {"alarm 1", "alarm 3 sent", "alarm 4", "alarm 5", "alarm 6"}, 1, -1},
      {"a byte of an entry's length", {{kPut4, 1}}, 0,
       {"alarm 1", "alarm 3 sent", "alarm 5", "alarm 6"}, 1, kPut4},
      {"a byte of a checksum", {{kPut5, 5}}, 0,
       {"alarm 1", "alarm 3 sent", "alarm 4", "alarm 6"}, 1, kPut5},
      {"a removal", {{kRemove2, 12}}, 0,
       {"alarm 1", "alarm 2", "alarm 3 sent", "alarm 4", "alarm 5", "alarm 6"}, 1, kRemove2},
      {"a later state", {{kUpdate3, 300}}, 0,
       {"alarm 1", "alarm 3", "alarm 4", "alarm 5", "alarm 6"}, 1, kUpdate3},
      {"two records and the header", {{kPut2, 300}, {kPut5, 300}, {-1, 0}}, 0,
       {"alarm 1", "alarm 3 sent", "alarm 4", "alarm 6"}, 3, -1},
      {"a torn last entry", {}, 5, {"alarm 1", "alarm 3", "alarm 4", "alarm 5", "alarm 6"}, 1,
       kUpdate3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> at;
    {
      auto journal = Create();
      AlarmRecPtr recs[6];
      for (int n = 0; n < 6; ++n) {
        recs[n] = FullRecord(static_cast<std::uint64_t>(n + 1), n + 1);
        at.push_back(FileSize());
        ASSERT_TRUE(journal->WaitKept(journal->Put(*recs[n])));
      }
      at.push_back(FileSize());
      journal->Remove(2);
      std::snprintf(recs[2]->displayText, sizeof recs[2]->displayText, "alarm 3 sent");
      const std::uint64_t ticket = journal->Put(*recs[2]);
      ASSERT_TRUE(journal->WaitKept(ticket));
      // The removal and the update may share one write: the update follows
      // the removal's 17 bytes.
      at.push_back(at.back() + 17);
      at.push_back(FileSize());
    }
    ASSERT_EQ(at.size(), static_cast<std::size_t>(kEnd + 1));
    std::string content = testsupport::ReadFile(Path());
    for (const auto& [entry, byte] : c.flips) {
      const std::size_t place = (entry < 0 ? kHeaderBytes : at[static_cast<std::size_t>(entry)]) + byte;
      content[place] = static_cast<char>(content[place] ^ 0x40);
    }
    content.resize(content.size() - c.cutBytes);
    testsupport::WriteFile(Path(), content);

    AlarmJournalRead read = ReadAlarmJournal(Path());
    EXPECT_TRUE(read.damaged);
    EXPECT_EQ(Displays(read.records), c.kept);
    EXPECT_EQ(read.skippedParts, c.parts);
    EXPECT_EQ(read.damagedAt, c.damagedAt < 0 ? 0 : static_cast<long long>(at[static_cast<std::size_t>(c.damagedAt)]));
    EXPECT_FALSE(std::filesystem::exists(Path()));
    ASSERT_FALSE(read.movedTo.empty());
    EXPECT_EQ(testsupport::ReadFile(read.movedTo), content);
    std::filesystem::remove(read.movedTo);
  }
}

// A journal written before records had a key (record layout 1) is still
// read; its records come back without a key, which the queue then gives.
TEST_F(AlarmJournalTest, JournalOfTheEarlierRecordLayoutIsRead) {
  AlarmRecPtr rec = FullRecord(0, 4);
  std::string record = EncodeAlarmRec(*rec);
  record[0] = 1;
  record.resize(record.size() - kRecordKeySize);
  std::string body(1, '\x01');                      // a put
  body.append("\x07\0\0\0\0\0\0\0", 8);             // of record 7
  body.append(record);
  std::string file("ZARNAJ01");
  for (std::uint64_t v : {std::uint64_t{body.size()}, std::uint64_t{Crc32(body)}}) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  file.append(body);
  testsupport::WriteFile(Path(), file);

  AlarmJournalRead read = ReadAlarmJournal(Path());
  EXPECT_FALSE(read.damaged);
  ASSERT_EQ(Displays(read.records), (std::vector<std::string>{"alarm 4"}));
  EXPECT_TRUE(IsZero(read.records[0]->recordKey));

  AlarmQueue queue(clock_);
  ASSERT_EQ(queue.KeepInJournal(Path()), 1);
  AlarmQueueLock lock(queue);
  EXPECT_FALSE(IsZero(lock.Records()[0]->recordKey));
}

// Many threads appending and waiting at once all get their records kept,
// and the file, grown far past what it keeps, is rewritten smaller with
// the same records.
TEST_F(AlarmJournalTest, ConcurrentAppendsAreAllKeptAndTheFileIsRewrittenWhenMostlyStale) {
  constexpr int kThreads = 8;
  constexpr int kEach = 1000;  // puts and removes of ~800 bytes: past the rewrite size
  {
    auto journal = Create();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::uint64_t id = static_cast<std::uint64_t>(t * kEach + i + 1);
          AlarmRecPtr rec = FullRecord(id, t * kEach + i);
          const std::uint64_t ticket = journal->Put(*rec);
          if (i % 50 == 0) {
            EXPECT_TRUE(journal->WaitKept(ticket));
          }
          if (i % 100 != 0) journal->Remove(id);  // one in a hundred stays
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }
  // About 7 MB were appended; a rewrite starts again from what is kept
  // once the file passes 4 MB.
  EXPECT_LT(FileSize(), 4u << 20);
  AlarmJournalRead read = ReadAlarmJournal(Path());
  EXPECT_FALSE(read.damaged);
  EXPECT_EQ(read.records.size(), static_cast<std::size_t>(kThreads * kEach / 100));
}

// The queue with its journal: what was queued and not finished comes back
// at the next start ahead of new records, as it was (its receive time and
// state), not pending; what left the queue, and what the shared-alarm table
// keeps, does not.
TEST_F(AlarmJournalTest, QueueRestoresWhatItKeptAheadOfNewRecords) {
  std::vector<std::string> lines;  // automation texts of alarms 1, 2 and 3
  {
    AlarmQueue queue(clock_);
    ASSERT_EQ(queue.KeepInJournal(Path()), 0);
    for (int n = 0; n < 4; ++n) {
      AlarmRecPtr rec = FullRecord(0, n);
      rec->flags = kFlagsCommunicatorAlarm;
      ASSERT_EQ(queue.Add(std::move(rec)), kAlarmQueued);
    }
    AlarmRecPtr shared = FullRecord(0, 9);
    shared->sharedId = DbId(17);
    ASSERT_EQ(queue.AddShared(std::move(shared)), kAlarmQueued);
    AlarmQueueLock lock(queue);
    std::vector<AlarmRecPtr>& records = lock.Records();
    ASSERT_EQ(records.size(), 5u);
    // The automation took alarm 1, and alarm 2 is with it now; alarm 0 is
    // done and saved.
    records[1]->flags |= kAlarmDelivered | kAlarmAcknowledged;
    records[1]->automationState = 1;
    lock.Keep(*records[1]);
    records[2]->flags |= kAlarmPending;
    for (int i = 1; i <= 3; ++i) lines.emplace_back(records[static_cast<std::size_t>(i)]->automationText);
    const std::uint64_t done = records[0]->id;
    EXPECT_EQ(lock.RemoveIf([&](const AlarmRec& rec) { return rec.id == done; }).size(), 1u);
  }
  AlarmQueue queue(clock_);
  EXPECT_EQ(queue.KeepInJournal(Path()), 3);
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmJournal restored 3 alarms"), 1);
  AlarmRecPtr newer = MakeAlarmRec();
  std::snprintf(newer->displayText, sizeof newer->displayText, "new");
  ASSERT_EQ(queue.AddShared(std::move(newer)), kAlarmQueued);
  AlarmQueueLock lock(queue);
  std::vector<AlarmRecPtr>& records = lock.Records();
  ASSERT_EQ(records.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(records[i]->automationText, lines[i]);
  EXPECT_STREQ(records[3]->displayText, "new");
  EXPECT_EQ(records[0]->flags, kFlagsCommunicatorAlarm | kAlarmDelivered | kAlarmAcknowledged);
  EXPECT_EQ(records[0]->automationState, 1);
  EXPECT_EQ(records[1]->flags, kFlagsCommunicatorAlarm);  // no longer pending
  EXPECT_EQ(std::memcmp(records[2]->localTime, FullRecord(0, 3)->localTime, kLocalTimeSize), 0);
  EXPECT_LT(records[0]->id, records[3]->id);
}

// A record with a shared-alarm row is kept by its row, except from the
// automation's ACK on while the row is still to be told of it: only the
// record knows that the automation took it. Such a record comes back at the
// next start owing its row what it owed (a delayed alarm's state, an update
// alarm's close), and is forgotten once it leaves the queue.
TEST_F(AlarmJournalTest, RecordsWhoseRowIsOwedTheAckAreKeptUntilTheyLeave) {
  const struct {
    std::uint16_t type;
    std::uint16_t flags;
    std::uint8_t owed;
  } rows[] = {
      {kRecTypeDelayed, kFlagsDelayedAlarm | kAlarmDue, kSharedRowOwesState},
      {kRecTypeUpdate, kFlagsUpdateAlarm, kSharedRowOwesClose},
  };
  {
    AlarmQueue queue(clock_);
    ASSERT_EQ(queue.KeepInJournal(Path()), 0);
    for (const auto& row : rows) {
      for (const bool acked : {true, false}) {
        AlarmRecPtr rec = FullRecord(0, row.type);
        SetBodyWord(*rec, kBodyTypeOffset, row.type);
        rec->flags = row.flags;
        rec->sharedId = DbId(row.type);
        std::snprintf(rec->displayText, sizeof rec->displayText, "%s %x", acked ? "acked" : "waiting",
                      row.type);
        ASSERT_EQ(queue.AddShared(std::move(rec)), kAlarmQueued);
        if (!acked) continue;
        AlarmQueueLock lock(queue);
        AlarmRec& queued = *lock.Records().back();
        queued.flags |= kAlarmDelivered | kAlarmAcknowledged;
        EXPECT_TRUE(OweSharedRowAck(queued, row.type));
        EXPECT_EQ(queued.sharedRowOwed, row.owed);
        lock.Keep(queued);
      }
    }
  }
  {
    AlarmQueue queue(clock_);
    ASSERT_EQ(queue.KeepInJournal(Path()), 2);
    AlarmQueueLock lock(queue);
    const std::vector<AlarmRecPtr>& records = lock.Records();
    EXPECT_EQ(Displays(records), (std::vector<std::string>{"acked 201", "acked 401"}));
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]->sharedId, DbId(rows[i].type));
      EXPECT_EQ(records[i]->flags, rows[i].flags | kAlarmDelivered | kAlarmAcknowledged);
      EXPECT_EQ(records[i]->sharedRowOwed, rows[i].owed);
    }
    // Its row has the ACK now, and it is done.
    SharedRowAck told = TakeSharedRowAck(*records[0]);
    told.owed = 0;
    told.flags |= kAlarmComplete | kAlarmSaved;
    SettleSharedRowAck(lock, told);
    EXPECT_EQ(records[0]->sharedRowOwed, 0);
    EXPECT_EQ(lock.RemoveIf([](const AlarmRec& rec) { return AlarmMayBeRemoved(rec.flags); }).size(), 1u);
  }
  AlarmQueue queue(clock_);
  ASSERT_EQ(queue.KeepInJournal(Path()), 1);
  AlarmQueueLock lock(queue);
  EXPECT_EQ(Displays(lock.Records()), std::vector<std::string>{"acked 401"});
}

// A second receiver on the program folder neither reads nor replaces the
// journal of the one running there (it would send that one's alarms again
// and take the file from under its writes): its queue keeps nothing until
// the first has gone, and then takes over what the first kept.
TEST_F(AlarmJournalTest, ASecondQueueOnTheFolderLeavesTheRunningOnesJournalAlone) {
  auto addTo = [](AlarmQueue& queue, int n) {
    AlarmRecPtr rec = FullRecord(0, n);
    rec->flags = kFlagsCommunicatorAlarm;
    return queue.Add(std::move(rec));
  };
  auto first = std::make_unique<AlarmQueue>(clock_);
  ASSERT_EQ(first->KeepInJournal(Path()), 0);
  ASSERT_EQ(addTo(*first, 1), kAlarmQueued);

  AlarmQueue second(clock_);
  EXPECT_EQ(second.KeepInJournal(Path()), -1);
  EXPECT_FALSE(second.JournalReady());
  EXPECT_NE(second.JournalProblem().find("in use by another receiver"), std::string::npos)
      << second.JournalProblem();
  EXPECT_EQ(second.Count(), 0u);
  EXPECT_EQ(addTo(second, 7), kAlarmNotKept);

  // The first still keeps what it takes, in the file it made.
  ASSERT_EQ(addTo(*first, 2), kAlarmQueued);
  EXPECT_EQ(ReadAlarmJournal(Path()).records.size(), 2u);
  second.RetryJournal();
  EXPECT_FALSE(second.JournalReady());

  first.reset();
  second.RetryJournal();
  EXPECT_TRUE(second.JournalReady());
  EXPECT_EQ(second.Count(), 3u);  // the first's two, then its own unkept one
  EXPECT_EQ(ReadAlarmJournal(Path()).records.size(), 3u);
}

// A damaged journal never stops the start: the records before the damage
// are queued, and the trace and a service text say what happened.
TEST_F(AlarmJournalTest, QueueStartsOnADamagedJournalAndSaysSo) {
  {
    AlarmQueue queue(clock_);
    queue.KeepInJournal(Path());
    for (int n = 0; n < 2; ++n) {
      AlarmRecPtr rec = FullRecord(0, n);
      rec->flags = kFlagsCommunicatorAlarm;
      ASSERT_EQ(queue.Add(std::move(rec)), kAlarmQueued);
    }
  }
  std::filesystem::resize_file(Path(), FileSize() - 3);
  platform::CaptureSink sink;
  platform::SetServiceTextSink(&sink);
  AlarmQueue queue(clock_);
  EXPECT_EQ(queue.KeepInJournal(Path()), 1);
  platform::SetServiceTextSink(nullptr);
  EXPECT_EQ(queue.Count(), 1u);
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmJournal " + Path() + " damaged at byte"), 1);
  ASSERT_EQ(sink.ServiceTexts().size(), 1u);
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_.Now().time_since_epoch()).count();
  EXPECT_EQ(sink.ServiceTexts()[0],
            "Alarm journal damaged: 1 alarms queued again, 1 damaged parts skipped, moved to "
            "AlarmQueue.journal.damaged-" + std::to_string(seconds))
      << "named by the queue's clock";
  // The new journal holds the restored record again.
  EXPECT_EQ(ReadAlarmJournal(Path()).records.size(), 1u);
}

// The journal's service texts are read whole in the service's journal,
// which takes 127 characters of a text, however long the program folder's
// path and whatever the counts.
TEST_F(AlarmJournalTest, ServiceTextsFitTheServiceJournal) {
  constexpr std::size_t kServiceTextMax = 127;
  AlarmJournalRead read;
  for (int i = 0; i < 99999; ++i) read.records.push_back(nullptr);
  read.skippedParts = 99999;
  read.movedTo = "/" + std::string(200, 'p') + "/" + kAlarmJournalName + ".damaged-1799999999";
  const std::string damaged = AlarmJournalDamagedText(read);
  EXPECT_LE(damaged.size(), kServiceTextMax) << damaged;
  EXPECT_EQ(damaged,
            "Alarm journal damaged: 99999 alarms queued again, 99999 damaged parts skipped, moved "
            "to AlarmQueue.journal.damaged-1799999999");
  for (const int error : {ENOSPC, EFBIG, EDQUOT, EROFS, EACCES, EIO}) {
    const std::string text = AlarmJournalUnwritableText(std::strerror(error));
    EXPECT_LE(text.size(), kServiceTextMax) << text;
  }
}

// A journal that cannot be made (a full program folder at start) keeps
// nothing, so no add counts as kept and the queue says it is not ready;
// once a retry makes the journal, what was queued meanwhile is kept with
// what comes after, but for an alarm whose sender waited on its ticket:
// not told, it sends it again, so it was taken out. The same holds for a
// journal whose writes start to fail while it runs.
TEST_F(AlarmJournalTest, NothingCountsAsKeptWhileTheJournalCannotBeWritten) {
  platform::CaptureSink sink;
  platform::SetServiceTextSink(&sink);
  auto add = [&](AlarmQueue& queue, int n, JournalTicket* kept = nullptr) {
    AlarmRecPtr rec = FullRecord(0, n);
    rec->flags = kFlagsCommunicatorAlarm;
    return queue.Add(std::move(rec), kept);
  };
  {
    AlarmQueue queue(clock_);
    {
      testsupport::FileSizeLimit full(4);  // not even the header fits
      EXPECT_EQ(queue.KeepInJournal(Path()), -1);
      EXPECT_FALSE(queue.JournalReady());
      EXPECT_EQ(queue.JournalProblem(), std::strerror(EFBIG));
      EXPECT_EQ(add(queue, 1), kAlarmNotKept);
      JournalTicket ticket;
      EXPECT_EQ(add(queue, 2, &ticket), kAlarmQueued);
      EXPECT_FALSE(ticket.Wait());
      queue.RetryJournal();
      EXPECT_FALSE(queue.JournalReady());
    }
    queue.RetryJournal();
    EXPECT_TRUE(queue.JournalReady());
    EXPECT_EQ(queue.JournalProblem(), "");
    EXPECT_EQ(add(queue, 3), kAlarmQueued);
    {
      testsupport::FileSizeLimit full(FileSize());
      EXPECT_EQ(add(queue, 4), kAlarmNotKept);
      EXPECT_FALSE(queue.JournalReady());
    }
    queue.RetryJournal();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return queue.JournalReady(); }));
    EXPECT_EQ(add(queue, 5), kAlarmQueued);
  }
  platform::SetServiceTextSink(nullptr);
  // The queue writes each record's lines itself: its peer tells them apart.
  std::vector<std::string> kept;
  for (const AlarmRecPtr& rec : ReadAlarmJournal(Path()).records) kept.emplace_back(rec->peerIP);
  EXPECT_EQ(kept, (std::vector<std::string>{"10.1.2.1", "10.1.2.3", "10.1.2.4", "10.1.2.5"}));
  EXPECT_EQ(traceLines_.Count("CenSta: AlarmJournal " + Path() + " is written again"), 2);
  const std::string refused = AlarmJournalUnwritableText(std::strerror(EFBIG));
  EXPECT_EQ(sink.ServiceTexts(), (std::vector<std::string>{refused, refused}));
}

// A record whose sender waits on its ticket is held back from the queue
// until the journal has kept it: no walk sees it before, and once kept it
// stands in the queue by its id, before a record queued meanwhile without
// a ticket. Not kept (its write failed), or its ticket let go without a
// wait (its sender was not told), it is taken out and the journal forgets
// it; a ticket moved on holds the record for its new owner.
TEST_F(AlarmJournalTest, RecordWaitingOnItsTicketIsQueuedOnlyOnceKept) {
  AlarmQueue queue(clock_);
  ASSERT_EQ(queue.KeepInJournal(Path()), 0);
  auto add = [&](int n, JournalTicket* ticket) {
    AlarmRecPtr rec = FullRecord(0, n);
    rec->flags = kFlagsCommunicatorAlarm;
    return queue.Add(std::move(rec), ticket);
  };
  auto queued = [&] {
    AlarmQueueLock lock(queue);
    std::vector<std::string> peers;
    for (const AlarmRecPtr& rec : lock.Records()) peers.emplace_back(rec->peerIP);
    return peers;
  };
  JournalTicket first;
  ASSERT_EQ(add(1, &first), kAlarmQueued);
  ASSERT_EQ(add(2, nullptr), kAlarmQueued);
  EXPECT_EQ(queued(), (std::vector<std::string>{"10.1.2.2"}));
  EXPECT_EQ(AlarmQueueLock(queue).AwaitingJournal().size(), 1u);
  JournalTicket moved = std::move(first);
  EXPECT_TRUE(first.Wait());
  EXPECT_EQ(queued(), (std::vector<std::string>{"10.1.2.2"})) << "the moved-from ticket holds nothing";
  EXPECT_TRUE(moved.Wait());
  EXPECT_EQ(queued(), (std::vector<std::string>{"10.1.2.1", "10.1.2.2"}));
  EXPECT_TRUE(AlarmQueueLock(queue).AwaitingJournal().empty());

  {
    JournalTicket dropped;
    ASSERT_EQ(add(3, &dropped), kAlarmQueued);
  }
  {
    // Not even a rewrite of the file fits: the forgetting of the dropped
    // record may still be on its way to the file, and a failed write of it
    // has the next write rewrite the file.
    testsupport::FileSizeLimit full(4);
    JournalTicket failed;
    ASSERT_EQ(add(4, &failed), kAlarmQueued);
    EXPECT_FALSE(failed.Wait());
  }
  EXPECT_EQ(queued(), (std::vector<std::string>{"10.1.2.1", "10.1.2.2"}));
  EXPECT_TRUE(AlarmQueueLock(queue).AwaitingJournal().empty());
  EXPECT_EQ(traceLines_.Count("not kept, taken out unsent"), 2);
  queue.RetryJournal();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return queue.JournalReady(); }));
  queue.Free();
  std::vector<std::string> kept;
  for (const AlarmRecPtr& rec : ReadAlarmJournal(Path()).records) kept.emplace_back(rec->peerIP);
  EXPECT_EQ(kept, (std::vector<std::string>{"10.1.2.1", "10.1.2.2"}));
}

}  // namespace
