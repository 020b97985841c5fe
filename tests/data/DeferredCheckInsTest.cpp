#include "data/DeferredCheckIns.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// A writer that records each batch as "id:ip" texts, gives restore code 1 to
// the odd ids, fails the batches holding an id from `failing`, and holds
// its first batch until Release().
class FakeWriter {
 public:
  bool Write(std::vector<CheckInBatch::CheckIn>& batch) {
    std::unique_lock lock(mutex_);
    std::vector<std::string> rows;
    bool fails = false;
    for (CheckInBatch::CheckIn& c : batch) {
      rows.push_back(std::to_string(static_cast<int>(c.id.value())) + ":" + c.ip);
      c.restoreCode = static_cast<int>(c.id.value()) % 2 == 1 ? 1 : 0;
      fails = fails || static_cast<int>(c.id.value()) == failing;
    }
    batches_.push_back(rows);
    if (batches_.size() == 1) released_.wait(lock, [this] { return released_now_; });
    return !fails;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_now_ = true;
    released_.notify_all();
  }
  std::vector<std::vector<std::string>> Batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  int failing = -1;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released_now_ = false;
  std::vector<std::vector<std::string>> batches_;
};

// Counts the restorals raised, by subscriber id.
struct Restorals {
  std::mutex mutex;
  std::vector<int> ids;
  DeferredCheckIns::Restored For(int id) {
    return [this, id] {
      std::lock_guard lock(mutex);
      ids.push_back(id);
    };
  }
  std::vector<int> Ids() {
    std::lock_guard lock(mutex);
    return ids;
  }
};

// Posting never waits for the database: while the writer holds its first
// call, later check-ins wait together, a subscriber's newer one takes the
// place of its older one, and they go in posting order, at most three a
// call. Only the check-ins that end a comm fail raise a restoral, and only
// when their call worked.
TEST(DeferredCheckInsTest, WaitingCheckInsGoTogetherTheNewestOfASubscriberOnly) {
  FakeWriter writer;
  writer.failing = 6;
  Restorals restorals;
  auto deferred = std::make_unique<DeferredCheckIns>([&](auto& rows) { return writer.Write(rows); }, 3);
  deferred->Post({DbId(1), "first", ""}, restorals.For(1));
  ASSERT_TRUE(WaitUntil([&] { return writer.Batches().size() == 1; }));
  deferred->Post({DbId(2), "a", ""}, restorals.For(2));
  deferred->Post({DbId(3), "old", ""}, restorals.For(3));
  deferred->Post({DbId(4), "a", ""}, restorals.For(4));
  deferred->Post({DbId(3), "new", ""}, restorals.For(3));
  deferred->Post({DbId(5), "a", ""}, restorals.For(5));
  deferred->Post({DbId(6), "a", ""}, restorals.For(6));
  deferred->Post({DbId(7), "a", ""}, restorals.For(7));
  writer.Release();
  deferred.reset();

  const std::vector<std::vector<std::string>> expected = {
      {"1:first"}, {"2:a", "3:new", "4:a"}, {"5:a", "6:a", "7:a"}};
  EXPECT_EQ(writer.Batches(), expected);
  EXPECT_EQ(restorals.Ids(), (std::vector<int>{1, 3})) << "5 and 7 were in the failed call";
}

// Check-ins written 64 a call, whose thread is inside its first write (of
// subscriber 2), which `writer` holds until released.
std::unique_ptr<DeferredCheckIns> HoldingItsFirstWrite(FakeWriter& writer, Restorals& restorals) {
  auto deferred =
      std::make_unique<DeferredCheckIns>([&writer](auto& rows) { return writer.Write(rows); }, 64);
  deferred->Post({DbId(2), "held", ""}, restorals.For(2));
  EXPECT_TRUE(WaitUntil([&] { return writer.Batches().size() == 1; }));
  return deferred;
}

// The end writes every check-in still waiting before it returns.
TEST(DeferredCheckInsTest, TheEndWritesWhatStillWaits) {
  FakeWriter writer;
  Restorals restorals;
  auto deferred = HoldingItsFirstWrite(writer, restorals);
  for (int id = 3; id < 10; ++id) deferred->Post({DbId(id), "", ""}, restorals.For(id));
  writer.Release();
  deferred.reset();
  ASSERT_EQ(writer.Batches().size(), 2u);
  EXPECT_EQ(writer.Batches()[1].size(), 7u);
  EXPECT_EQ(restorals.Ids(), (std::vector<int>{3, 5, 7, 9}));
}

// Freed while its thread is inside a write: the end waits for that write,
// then writes what waits, and nothing the thread touches is gone before
// (the sanitizer runs catch a touch after the free).
TEST(DeferredCheckInsTest, FreedDuringAWriteOutlivesTheWrite) {
  FakeWriter writer;
  Restorals restorals;
  auto deferred = HoldingItsFirstWrite(writer, restorals);
  deferred->Post({DbId(3), "after", ""}, restorals.For(3));
  std::thread freeing([&] { deferred.reset(); });
  writer.Release();
  freeing.join();
  ASSERT_EQ(writer.Batches().size(), 2u);
  EXPECT_EQ(writer.Batches()[1], (std::vector<std::string>{"3:after"}));
  EXPECT_EQ(restorals.Ids(), (std::vector<int>{3}));
}

}  // namespace
