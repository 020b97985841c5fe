#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "tests/CentralStation/support/AlarmQueueTestSupport.h"
#include "tests/support/WaitUntil.h"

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

// What every connection and every producer asks of the queue (its level,
// whether its journal is ready, the rx line and line settings) is answered
// while another thread holds the queue lock for a walk.
TEST_F(AlarmQueueConcurrencyTest, LevelAndSettingsNeverWaitForAWalk) {
  Fill(3);
  std::promise<void> release;
  std::atomic<bool> held{false};
  std::thread walker([&] {
    AlarmQueueLock lock(queue_);
    held.store(true);
    release.get_future().wait();
  });
  ASSERT_TRUE(testsupport::WaitUntil([&] { return held.load(); }));
  std::future<int> answers = std::async(std::launch::async, [&] {
    return queue_.GetAlarmQueueLevel() + queue_.GetRxLineConfig().rxLine +
           queue_.GetLineSettings().reportFormat + (queue_.JournalReady() ? 10 : 0);
  });
  const bool answered = testsupport::WaitUntil(
      [&] { return answers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  release.set_value();
  walker.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(answers.get(), kQueueLevelNormal + 1 + 0 + 10);
}

// The search for the next record to send starts after the delivered ones
// met before, yet never passes a record that is not delivered: one
// delivered out of order, records removed from the front, records added
// after all were delivered, a record made undelivered again, and records
// put in without ids.
TEST_F(AlarmQueueConcurrencyTest, FirstNotDeliveredSkipsOnlyDeliveredRecords) {
  for (int i = 0; i < 5; ++i) AddToAlarmQueue(MakeAlarmRec());
  auto deliver = [&](std::size_t index) {
    AlarmQueueLock lock(queue_);
    lock.Records()[index]->flags |= kAlarmDelivered;
  };
  auto first = [&] {
    AlarmQueueLock lock(queue_);
    return lock.FirstNotDelivered();
  };
  EXPECT_EQ(first(), 0u);
  deliver(0);
  deliver(2);
  EXPECT_EQ(first(), 1u);
  deliver(1);
  EXPECT_EQ(first(), 3u);
  {
    AlarmQueueLock lock(queue_);
    lock.RemoveIf([](const AlarmRec& rec) { return rec.id <= 2; });
  }
  EXPECT_EQ(first(), 1u);  // ids 3 (delivered), 4, 5 remain
  deliver(1);
  deliver(2);
  EXPECT_EQ(first(), 3u);  // all delivered
  AddToAlarmQueue(MakeAlarmRec());
  EXPECT_EQ(first(), 3u);
  {
    // A delivered record whose flags are replaced and kept again is found.
    AlarmQueueLock lock(queue_);
    lock.Records()[1]->flags &= static_cast<std::uint16_t>(~kAlarmDelivered);
    lock.Keep(*lock.Records()[1]);
  }
  EXPECT_EQ(first(), 1u);
  {
    AlarmQueueLock lock(queue_);
    lock.Records().clear();
  }
  Fill(2, kFlagsCommunicatorAlarm | kAlarmDelivered);
  EXPECT_EQ(first(), 2u);
  Fill(1);
  EXPECT_EQ(first(), 2u);
}

}  // namespace
