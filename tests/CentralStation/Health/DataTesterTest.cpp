// The database tester with fake targets and scaled-down periods and checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Health/DataTester.h"
#include "data/QueryMaker.h"
#include "platform/Event.h"
#include "platform/Sinks.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

// Short periods; a test counts as hung at the third check. A check that
// finds the last test's thread still ending pauses 50 ms before it looks
// again, so a test that has given its results is neither taken for a hung
// one nor makes the next forced test wait for the period.
constexpr TesterTiming kFast{5, 5, 50, 3, 20};
// No periodic run within a test: only ForceTest starts one.
constexpr TesterTiming kForcedOnly{600000, 600000, 50, 3, 20};

constexpr char kFakeFailure[] = "08001: session is read-only";

// A target that answers as told (failing its first `failFirst` tests), or
// blocks until released.
class FakeTarget final : public DatabaseTestTarget {
 public:
  FakeTarget(bool passes, int mirror, platform::Event* block, int failFirst)
      : passes_(passes), mirror_(mirror), block_(block), failFirst_(failFirst) {}
  bool TestConnect2(int& mirror) override {
    const int call = calls.fetch_add(1) + 1;
    if (block_ != nullptr) block_->Wait(platform::kInfinite);
    mirror = mirror_;
    lastPassed_.store(passes_ && call > failFirst_);
    return lastPassed_.load();
  }
  std::string LastFailure() const override { return lastPassed_.load() ? "" : kFakeFailure; }
  std::atomic<int> calls{0};

 private:
  const bool passes_;
  const int mirror_;
  platform::Event* const block_;
  const int failFirst_;
  std::atomic<bool> lastPassed_{false};
};

// Makes targets as the specs say (the last spec serves every later target)
// and keeps watch of each, so a test sees which are alive.
struct TargetFactory {
  struct Spec {
    bool passes = true;
    int mirror = 0;
    platform::Event* block = nullptr;
    int failFirst = 0;
  };
  std::vector<Spec> specs{Spec{}};

  DatabaseTestTargetFactory Get() {
    return [this]() -> std::shared_ptr<DatabaseTestTarget> {
      std::lock_guard lock(mutex_);
      const Spec& spec = specs[std::min(made_.size(), specs.size() - 1)];
      auto target = std::make_shared<FakeTarget>(spec.passes, spec.mirror, spec.block,
                                                 spec.failFirst);
      made_.push_back(target);
      return target;
    };
  }
  std::size_t Made() {
    std::lock_guard lock(mutex_);
    return made_.size();
  }
  std::shared_ptr<FakeTarget> Target(std::size_t i) {
    std::lock_guard lock(mutex_);
    return i < made_.size() ? made_[i].lock() : nullptr;
  }

 private:
  std::mutex mutex_;  // guards made_
  std::vector<std::weak_ptr<FakeTarget>> made_;
};

class DataTesterTest : public ::testing::Test {
 protected:
  ~DataTesterTest() override { QueryMaker::setDBValid(validBefore_); }
  const bool validBefore_ = QueryMaker::getDBValid();
};

TEST_F(DataTesterTest, NewTesterReportsConnectedUntilItsFirstTestEnds) {
  TargetFactory factory;
  factory.specs = {{false, 0, nullptr}};
  DataTester tester(kForcedOnly, factory.Get());
  EXPECT_EQ(gpDataTester.Get(), &tester);
  EXPECT_EQ(tester.GetConnected(), 1);
  EXPECT_EQ(tester.GetMirrorStatus(), 0);
  EXPECT_EQ(factory.Made(), 0u) << "no target before the first test";
  tester.ForceTest();
  ASSERT_TRUE(WaitUntil([&] { return tester.GetTestsDone() == 1; }));
  EXPECT_EQ(tester.GetConnected(), 0);
}

// Each result becomes connected, mirror and the database-valid flag; the
// mirror state is 0 whenever the database did not answer.
TEST_F(DataTesterTest, ResultsFollowTheTarget) {
  struct Case {
    bool passes;
    int mirror;
    int connected, mirrorShown;
  };
  for (const Case& c : {Case{true, 1, 1, 1}, Case{true, -1, 1, -1}, Case{true, -2, 1, -2},
                        Case{true, 0, 1, 0}, Case{false, 1, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.passes << " " << c.mirror);
    QueryMaker::setDBValid(!c.passes);
    TargetFactory factory;
    factory.specs = {{c.passes, c.mirror, nullptr}};
    DataTester tester(kFast, factory.Get());
    ASSERT_TRUE(WaitUntil([&] { return tester.GetTestsDone() >= 2; }));
    EXPECT_EQ(tester.GetConnected(), c.connected);
    EXPECT_EQ(tester.GetMirrorStatus(), c.mirrorShown);
    EXPECT_EQ(QueryMaker::getDBValid(), c.passes);
    EXPECT_EQ(tester.GetFailure(), c.passes ? "" : kFakeFailure);
    EXPECT_EQ(factory.Made(), 1u) << "one target serves every test";
  }
}

// While the last test failed, the next comes after the retry wait rather
// than the period, so a database found back is seen within it; once a test
// passes, the period applies again. The period is never reached here: after
// the forced test only the retry waits start tests.
TEST_F(DataTesterTest, FailedTestIsRetriedSoonUntilOnePasses) {
  constexpr TesterTiming kRetrying{600000, 600000, 50, 3, 20, 10};
  TargetFactory factory;
  factory.specs = {{true, 1, nullptr, 2}};
  DataTester tester(kRetrying, factory.Get());
  tester.ForceTest();
  ASSERT_TRUE(WaitUntil([&] { return tester.GetTestsDone() == 3; }))
      << "each failed test is followed by another: " << tester.GetTestsDone() << " done";
  EXPECT_EQ(tester.GetConnected(), 1);
  EXPECT_EQ(tester.GetMirrorStatus(), 1);
  // Many retry waits pass without a test: after a pass the next waits for
  // the period.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(tester.GetTestsDone(), 3);
  EXPECT_EQ(factory.Target(0)->calls.load(), 3);
}

// A reason is journalled when it changes, not on every failed test; a pass
// in between makes the same reason new again.
TEST_F(DataTesterTest, EachNewReasonIsJournalledOnce) {
  platform::CaptureSink journal;
  platform::SetServiceTextSink(&journal);
  TargetFactory factory;
  factory.specs = {{false, 0, nullptr}};
  {
    DataTester tester(kForcedOnly, factory.Get());
    for (int done = 1; done <= 3; ++done) {
      tester.ForceTest();
      ASSERT_TRUE(WaitUntil([&] { return tester.GetTestsDone() == done; }));
    }
  }
  platform::SetServiceTextSink(nullptr);
  EXPECT_EQ(journal.ServiceTexts(),
            std::vector<std::string>{std::string("CenSta: Database error: ") + kFakeFailure});
}

// A test that blocks in the database is given up at the third check that
// finds it running: the tester reports the database not connected, the
// target stays alive while the test still holds it, and the next test runs
// on a new target. What the given-up test returns later changes nothing.
// Checks come only from ForceTest here, one at a time.
TEST_F(DataTesterTest, HungTestIsAbandonedAndLaterTestsStillRun) {
  platform::Event releaseFirst(true, false), releaseSecond(true, false);
  TargetFactory factory;
  factory.specs = {{false, 0, &releaseFirst}, {true, 1, &releaseSecond}, {true, 1, nullptr}};
  {
    DataTester tester(kForcedOnly, factory.Get());
    tester.ForceTest();
    ASSERT_TRUE(WaitUntil([&] { auto t = factory.Target(0); return t && t->calls == 1; }));
    for (int busy = 1; busy < kForcedOnly.hangChecks; ++busy) {
      tester.ForceTest();
      ASSERT_TRUE(WaitUntil([&] { return tester.GetBusyCount() == busy; }));
      EXPECT_EQ(tester.GetConnected(), 1) << "still running, not yet hung";
    }
    tester.ForceTest();
    ASSERT_TRUE(WaitUntil([&] { auto t = factory.Target(1); return t && t->calls == 1; }));
    EXPECT_EQ(tester.GetConnected(), 0);
    EXPECT_EQ(tester.GetMirrorStatus(), 0);
    EXPECT_EQ(tester.GetFailure(), "the database test did not end");
    EXPECT_TRUE(factory.Target(0) != nullptr) << "the hung test's target is kept alive";

    releaseSecond.Set();
    ASSERT_TRUE(WaitUntil([&] { return tester.GetTestsDone() == 1; }));
    EXPECT_EQ(tester.GetConnected(), 1);
    EXPECT_EQ(tester.GetMirrorStatus(), 1);
    EXPECT_EQ(tester.GetFailure(), "");

    releaseFirst.Set();  // it fails, too late to count
    ASSERT_TRUE(WaitUntil([&] { return factory.Target(0) == nullptr; }))
        << "freed once its test returned";
    EXPECT_EQ(tester.GetConnected(), 1);
    EXPECT_EQ(tester.GetTestsDone(), 1);
  }
  EXPECT_EQ(gpDataTester.Get(), nullptr);
}

// Stopping while a test blocks returns after the bounded wait; the blocked
// test's target outlives the tester until the test returns, and its result
// is dropped.
TEST_F(DataTesterTest, StopLeavesABlockedTestAndItsTargetAlive) {
  platform::Event release(true, false);
  TargetFactory factory;
  factory.specs = {{true, 0, &release}};
  auto tester = std::make_unique<DataTester>(kForcedOnly, factory.Get());
  tester->ForceTest();
  ASSERT_TRUE(WaitUntil([&] { auto t = factory.Target(0); return t && t->calls == 1; }));
  QueryMaker::setDBValid(false);
  tester.reset();
  EXPECT_TRUE(factory.Target(0) != nullptr);
  release.Set();
  ASSERT_TRUE(WaitUntil([&] { return factory.Target(0) == nullptr; }));
  EXPECT_FALSE(QueryMaker::getDBValid()) << "a test given up stores nothing";
}

}  // namespace
