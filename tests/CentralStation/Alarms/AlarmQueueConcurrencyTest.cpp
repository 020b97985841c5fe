#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"

namespace {

class AlarmQueueConcurrencyTest : public ::testing::Test, public alarmtest::QueueFixture {};

// Producers on several threads, a consumer that completes and removes
// records as the alarm-save pass does, and an operator clearing the queue:
// every record arrives once, in id order, and none is lost or freed twice.
TEST_F(AlarmQueueConcurrencyTest, ProducersAndConsumerShareTheQueue) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 1500;
  ShowMetric = true;
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 0, 0, 1};

  std::atomic<int> producing{kProducers};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        const int result = p % 2 == 0
            ? GenEventAlarm(kEventCommFail, static_cast<std::uint16_t>(i), 1, 2, mac,
                            kFlagsCommunicatorAlarm, 0, 0)
            : AddSharedToAlarmQueue(MakeAlarmRec());
        EXPECT_EQ(result, kAlarmQueued);
      }
      --producing;
    });
  }

  std::set<std::uint64_t> removed;
  bool ordered = true;
  std::thread consumer([&] {
    for (;;) {
      const bool last = producing.load() == 0;
      platform::WaitAny({&newAlarm_}, 1);
      AlarmQueueLock lock(queue_);
      newAlarm_.Reset();
      auto& records = lock.Records();
      for (std::size_t i = 1; i < records.size(); ++i)
        ordered = ordered && records[i - 1]->id < records[i]->id;
      for (AlarmRecPtr& rec : records) rec->flags |= kAlarmLocal | kAlarmComplete | kAlarmSaved;
      for (std::size_t i = records.size(); i-- > 0;) {
        if (AlarmMayBeRemoved(records[i]->flags)) {
          removed.insert(records[i]->id);
          records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      queue_.GetAlarmQueueLevel();  // re-entered under the walk's lock
      if (last && records.empty()) break;
    }
  });
  std::thread operatorThread([&] {
    while (producing.load() > 0) {
      ClearAlarmQueue();
      queue_.SendOnlyMode();
      queue_.Count();
    }
  });

  for (std::thread& t : threads) t.join();
  operatorThread.join();
  ClearAlarmQueue();  // whatever the consumer still holds becomes removable
  newAlarm_.Set();
  consumer.join();

  constexpr std::size_t kTotal = kProducers * kPerProducer;
  EXPECT_TRUE(ordered);
  EXPECT_EQ(removed.size(), kTotal);
  EXPECT_EQ(*removed.begin(), 1u);
  EXPECT_EQ(*removed.rbegin(), kTotal);
  EXPECT_EQ(queue_.Metrics().received.load(), kTotal);
  EXPECT_EQ(queue_.Count(), 0u);
}

}  // namespace
