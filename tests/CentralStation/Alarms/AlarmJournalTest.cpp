#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmJournal.h"
#include "CentralStation/Alarms/AlarmRecCoding.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"
#include "platform/Sinks.h"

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

// Damage ends the reading at the first bad entry: the whole records before
// it are kept, the file is moved aside (kept for a look, never read again),
// and a missing file reads as an empty journal.
TEST_F(AlarmJournalTest, DamagedJournalKeepsWhatPrecedesTheDamageAndIsMovedAside) {
  EXPECT_TRUE(ReadAlarmJournal(Path()).records.empty());
  EXPECT_FALSE(ReadAlarmJournal(Path()).damaged);
  const struct {
    const char* name;
    int cutBytes;        // bytes cut off the end
    int flipFromEnd;     // a byte flipped this far from the end (0 none)
    std::size_t kept;
  } cases[] = {
      {"torn last entry", 5, 0, 2},
      {"only a length left of the last entry", -1, 0, 2},
      {"corrupt last entry", 0, 10, 2},
      {"corrupt header", 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uintmax_t lastEntry = 0;
    {
      auto journal = Create();
      AlarmRecPtr recs[] = {FullRecord(1, 1), FullRecord(2, 2), FullRecord(3, 3)};
      journal->WaitKept(journal->Put(*recs[0]));
      journal->WaitKept(journal->Put(*recs[1]));
      lastEntry = FileSize();
      journal->WaitKept(journal->Put(*recs[2]));
    }
    const std::uintmax_t size = FileSize();
    if (c.cutBytes > 0) std::filesystem::resize_file(Path(), size - static_cast<std::uintmax_t>(c.cutBytes));
    if (c.cutBytes < 0) std::filesystem::resize_file(Path(), lastEntry + 4);
    if (c.flipFromEnd != 0) {
      std::string content = testsupport::ReadFile(Path());
      const std::size_t at = c.flipFromEnd > 0 ? content.size() - static_cast<std::size_t>(c.flipFromEnd) : 2;
      content[at] = static_cast<char>(content[at] ^ 0x40);
      testsupport::WriteFile(Path(), content);
    }
    AlarmJournalRead read = ReadAlarmJournal(Path());
    EXPECT_TRUE(read.damaged);
    EXPECT_EQ(read.records.size(), c.kept);
    if (c.kept == 2) {
      EXPECT_EQ(Displays(read.records), (std::vector<std::string>{"alarm 1", "alarm 2"}));
      EXPECT_EQ(read.damagedAt, static_cast<long long>(lastEntry));
    }
    EXPECT_FALSE(std::filesystem::exists(Path()));
    ASSERT_FALSE(read.movedTo.empty());
    EXPECT_TRUE(std::filesystem::exists(read.movedTo));
    std::filesystem::remove(read.movedTo);
  }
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
    shared->sharedId = 17;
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
    EXPECT_EQ(lock.RemoveIf([&](const AlarmRec& rec) { return rec.id == done; }), 1u);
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
  EXPECT_NE(sink.ServiceTexts()[0].find("was damaged"), std::string::npos) << sink.ServiceTexts()[0];
  // The new journal holds the restored record again.
  EXPECT_EQ(ReadAlarmJournal(Path()).records.size(), 1u);
}

}  // namespace
