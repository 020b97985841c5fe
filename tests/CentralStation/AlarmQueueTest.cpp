/*
 * Checks that one generated event alarm lands in the queue reached through gpAlarmQueue, which is
 * cleared again afterwards.
 */
#include "CentralStation/AlarmQueue.h"

#include <gtest/gtest.h>

TEST(AlarmQueueSmoke, EventAlarmIsQueued) {
  AlarmQueue queue;
  gpAlarmQueue = &queue;
  const std::uint8_t mac[6] = {0x02, 0xA4, 0xE7, 1, 2, 3};
  EXPECT_EQ(GenEventAlarm(kEventDispatcherStart, 0x1234, 0x10, 0x20, mac, kFlagsCommunicatorAlarm, 1, 2), kAlarmQueued);
  EXPECT_EQ(queue.Count(), 1u);
  gpAlarmQueue = nullptr;
}
