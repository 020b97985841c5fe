/*
 * Tests PatchSubscriberKeys, which reads the rows to patch from an IPatchStore, saves them in
 * batches of at most 501, and reads again until a read brings nothing. Also tests PatchResultLine,
 * which formats a result line with its time.
 */
#include <gtest/gtest.h>

#include <map>

#include "setup/PatchRun.h"

namespace {

// A database of rows to patch: a read gives every row not saved yet; a save
// marks its rows (unless `marks` is off, as a broken procedure would).
struct FakePatchStore : IPatchStore {
  std::map<DbId, PatchRow> pending;
  std::vector<std::size_t> saves;  // rows per save
  int reads = 0;
  bool marks = true;
  // Compared with the count of saves made so far, so 1 fails the second save.
  int failSave = -1;  // the index of a save that fails

  void Add(int count, int firstId = 1) {
    for (int i = 0; i < count; ++i) {
      PatchRow row;
      row.id = DbId(firstId + i);
      row.keyValid = true;
      row.key[0] = static_cast<std::uint8_t>(i);
      pending[row.id] = row;
    }
  }
  bool ReadPatchRows(std::vector<PatchRow>& rows) override {
    ++reads;
    rows.clear();
    for (const auto& [id, row] : pending) rows.push_back(row);
    return true;
  }
  bool SavePatchRows(std::span<const PatchRow> rows) override {
    if (static_cast<int>(saves.size()) == failSave) return false;
    saves.push_back(rows.size());
    for (const PatchRow& row : rows) {
      EXPECT_TRUE(row.keyValid);
      if (marks) pending.erase(row.id);
    }
    return true;
  }
};

TEST(PatchLoopTest, BatchesUntilAReadBringsNothing) {
  struct Case {
    int rows;
    std::vector<std::size_t> saves;
  } cases[] = {{0, {}}, {1, {1}}, {501, {501}}, {502, {501, 1}}, {1200, {501, 501, 198}}};
  for (const Case& c : cases) {
    FakePatchStore store;
    store.Add(c.rows);
    EXPECT_TRUE(PatchSubscriberKeys(store)) << c.rows;
    EXPECT_EQ(store.saves, c.saves) << c.rows;
    EXPECT_EQ(store.reads, static_cast<int>(c.saves.size()) + 1) << c.rows;
  }
}

TEST(PatchLoopTest, RowsWithoutUsableKeyDataAreLeftOutAndFailTheRun) {
  FakePatchStore store;
  store.Add(600);
  store.pending[DbId(7)].keyValid = false;
  store.pending[DbId(550)].keyValid = false;
  EXPECT_FALSE(PatchSubscriberKeys(store));
  // The 598 rows with key data save as 501 and 97; the two rows without key data stay pending and
  // make the result false.
  EXPECT_EQ(store.saves, (std::vector<std::size_t>{501, 97}));
  ASSERT_EQ(store.pending.size(), 2u);
  EXPECT_TRUE(store.pending.contains(DbId(7)));
  EXPECT_TRUE(store.pending.contains(DbId(550)));
}

TEST(PatchLoopTest, ASavedRowThatComesBackIsNeverSavedTwice) {
  FakePatchStore store;
  store.marks = false;
  store.Add(10);
  // With marks off, the ten saved rows come back on the second read; they are not saved again, and
  // the run fails.
  EXPECT_FALSE(PatchSubscriberKeys(store));
  EXPECT_EQ(store.saves, std::vector<std::size_t>{10});
  EXPECT_EQ(store.reads, 2);
}

TEST(PatchLoopTest, AFailedSaveEndsTheRun) {
  FakePatchStore store;
  store.failSave = 1;
  store.Add(1200);
  EXPECT_FALSE(PatchSubscriberKeys(store));
  // The second save fails, so only the first 501 rows leave the 1200.
  EXPECT_EQ(store.saves, std::vector<std::size_t>{501});
  EXPECT_EQ(store.pending.size(), 699u);
}

TEST(PatchLoopTest, ResultLine) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 14;
  when.tm_hour = 8;
  when.tm_min = 5;
  when.tm_sec = 9;
  // tm_mon counts from 0, so 11 prints as 12. The fields are month-day-year, then the time, each
  // zero-padded to two digits.
  EXPECT_EQ(PatchResultLine(when, kPatchSuccess), "12-14-2026 08:05:09 DBSecurity Patch success.\n");
  when.tm_mon = 0;
  when.tm_mday = 2;
  EXPECT_EQ(PatchResultLine(when, kPatchConnectFailed),
            "01-02-2026 08:05:09 DBSecurity Database Connect failed.\n");
}

}  // namespace
