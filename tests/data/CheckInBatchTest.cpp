/*
 * Tests CheckInBatch by running each Record call on its own thread against FakeWriter, which logs
 * each batch's ids, fills in restore codes and holds the first batch until released. Holding that
 * batch lets later check-ins queue, so the test can check how they are grouped, in what order they
 * are written and which caller gets which result.
 */
#include "data/CheckInBatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace {

// A writer that records each batch's ids, gives each check-in the restore
// code id * 10, fails the batches whose first id is in `failing`, and holds
// its first batch until Release().
class FakeWriter {
 public:
  bool Write(std::vector<CheckInBatch::CheckIn>& batch) {
    std::unique_lock lock(mutex_);
    std::vector<double> ids;
    for (CheckInBatch::CheckIn& c : batch) {
      ids.push_back(c.id.value());
      c.restoreCode = static_cast<std::int16_t>(c.id.value() * 10);
    }
    batches_.push_back(ids);
    // Only the first batch blocks, so the queue fills while the writer is busy.
    if (batches_.size() == 1) released_.wait(lock, [this] { return released; });
    // A batch fails when its first id is in [failFrom, failTo); the default -1 and -1 is an empty
    // range, so nothing fails.
    return !(ids.front() >= failFrom && ids.front() < failTo);
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released = true;
    released_.notify_all();
  }
  std::vector<std::vector<double>> Batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }
  double failFrom = -1, failTo = -1;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
  std::vector<std::vector<double>> batches_;
};

struct Outcome {
  bool ok = false;
  std::int16_t code = 0;
};

TEST(CheckInBatchTest, CheckInsArrivingWhileTheWriterIsBusyGoTogetherEachWithItsOwnCode) {
  FakeWriter writer;
  CheckInBatch batch([&](auto& rows) { return writer.Write(rows); }, 3, 1);
  std::vector<Outcome> outcomes(8);
  std::vector<std::thread> threads;
  auto start = [&](int id) {
    threads.emplace_back([&, id] {
      outcomes[id].ok = batch.Record({DbId(id), "10.0.0.1", "1.2.3"},
                                     outcomes[id].code);
    });
  };
  start(0);
  // Waiting until id 0 is in the writer ensures the next seven arrive while it is busy.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return writer.Batches().size() == 1; }));
  for (int id = 1; id < 8; ++id) {
    start(id);
    // Each thread is started only after the previous one is counted as waiting, which fixes the
    // arrival order to 1 through 7.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return batch.Waiting() == static_cast<std::size_t>(id); }));
  }
  writer.failFrom = 4;  // the second batch of those waiting fails
  writer.failTo = 7;
  writer.Release();
  for (std::thread& t : threads) t.join();

  // Id 0 goes alone; after release the seven waiting check-ins go in arrival order in groups of
  // three: {1,2,3}, {4,5,6}, {7}.
  const std::vector<std::vector<double>> expected = {{0}, {1, 2, 3}, {4, 5, 6}, {7}};
  EXPECT_EQ(writer.Batches(), expected) << "in arrival order, at most 3 a call, one call at a time";
  for (int id = 0; id < 8; ++id) {
    SCOPED_TRACE(id);
    // Only the batch starting at 4 falls in [4, 7), so ids 4, 5 and 6 fail; 7 is not below 7 and
    // succeeds.
    EXPECT_EQ(outcomes[id].ok, id < 4 || id == 7);
    if (outcomes[id].ok) {
      EXPECT_EQ(outcomes[id].code, id * 10);
    }
  }
}

TEST(CheckInBatchTest, ALoneCheckInIsWrittenAtOnce) {
  FakeWriter writer;
  // Released up front, so the single write below does not block.
  writer.Release();
  CheckInBatch batch([&](auto& rows) { return writer.Write(rows); }, 64, 4);
  std::int16_t code = 0;
  EXPECT_TRUE(batch.Record({DbId(5), "", ""}, code));
  EXPECT_EQ(code, 50);
  EXPECT_EQ(writer.Batches().size(), 1u);
}

}  // namespace
