#include "data/DatabaseWaitNotice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Sinks.h"
#include "platform/SteadyClock.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

class DatabaseWaitNoticeTest : public ::testing::Test {
 protected:
  DatabaseWaitNoticeTest() { platform::SetServiceTextSink(&sink_); }
  ~DatabaseWaitNoticeTest() override { platform::SetServiceTextSink(nullptr); }
  std::vector<std::string> Texts() const { return sink_.ServiceTexts(); }

  platform::ManualSteadyClock clock_;
  platform::CaptureSink sink_;
};

// The wait is read on the notice's clock: named once when that clock has
// passed the limit, with the seconds it shows, and its end with the seconds
// at the end.
TEST_F(DatabaseWaitNoticeTest, NamesTheWaitOnceByItsClockAndThenItsEnd) {
  {
    const DatabaseWaitNotice notice("Step", 5000ms, clock_);
    ASSERT_TRUE(WaitUntil([&] { return clock_.Waiting() == 1; })) << "the watcher waits on the clock";
    clock_.Advance(4000ms);
    EXPECT_TRUE(Texts().empty()) << "not named before the limit";
    clock_.Advance(2000ms);
    ASSERT_TRUE(WaitUntil([&] { return !Texts().empty(); }));
    clock_.Advance(3000ms);
  }
  const std::vector<std::string> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("Step has waited 6 s for the database \"", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1], "Step ended after 9 s");
}

// A step that ends within the limit names nothing, however far the clock
// moves afterwards.
TEST_F(DatabaseWaitNoticeTest, StepEndedInTimeNamesNothing) {
  {
    const DatabaseWaitNotice notice("Step", 5000ms, clock_);
    ASSERT_TRUE(WaitUntil([&] { return clock_.Waiting() == 1; }));
    clock_.Advance(4000ms);
  }
  clock_.Advance(60000ms);
  EXPECT_TRUE(Texts().empty());
}

}  // namespace
