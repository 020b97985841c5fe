// The supervision passes against the test cluster's overdue rows of city
// and CSID 0x0D1D: each row becomes one event alarm, once per cluster; the
// partner's receive state raises its event only when it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"

namespace {

constexpr std::uint16_t kPassCity = 0x0D1D;

class SupervisionPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_CLUSTER(login_);
    dbtest::UseCluster(login_);
    globals_.Claim(gpAlarmQueue, &queue_);
    id_.city = kPassCity;
    id_.csid = kPassCity;
    id_.receiverNumber = 7;
    id_.groupNumber = 8;
  }

  // The queued events as "event bytes/account/MAC", then the queue emptied.
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> events;
    AlarmQueueLock lock(queue_);
    for (const AlarmRecPtr& rec : lock.Records()) {
      char text[64];
      std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X/%02X%02X/%s", rec->body[18],
                    rec->body[19], rec->body[20], rec->body[21], rec->body[22], rec->body[16],
                    rec->body[17], rec->macText);
      events.push_back(text);
    }
    lock.Records().clear();
    return events;
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  ReceiverIdentity id_;
  std::atomic<bool> stop_{false};
};

TEST_F(SupervisionPassTest, OverdueCommunicatorsOfThisCentralStationAreRaisedOnce) {
  SupervisionSettings off;
  off.scope = 2;
  SubSupervision(off, id_, stop_);
  EXPECT_TRUE(TakeEvents().empty()) << "supervision support off";

  SupervisionSettings on = off;
  on.supervision = true;
  SubSupervision(on, id_, stop_);
  std::vector<std::string> events = TakeEvents();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"5555155560/0D11/02a4e7000d11",
                                               "5555155560/0D12/02a4e7000d12"}));
  SubSupervision(on, id_, stop_);
  EXPECT_TRUE(TakeEvents().empty()) << "reported once";
}

// The partner's row is also a site, and the sites' query (other tests of
// the cluster) shares its failure edge; so its failure is counted at most
// once over both passes, while its receive state is this test's alone.
TEST_F(SupervisionPassTest, PartnerReceiveStateRaisesOnlyOnChange) {
  SupervisionSettings settings;
  settings.partner = true;
  settings.partnerIP = "198.51.100.9";
  std::atomic<std::int32_t> lastState{1};
  PartnerSupervision(settings, id_, lastState);
  std::vector<std::string> events = TakeEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "5555551550/0D1F/02a4e7000d1f"), 1)
      << "not receiving";
  EXPECT_EQ(lastState.load(), 0);

  PartnerSupervision(settings, id_, lastState);
  const std::vector<std::string> again = TakeEvents();
  EXPECT_EQ(std::count(again.begin(), again.end(), "5555551550/0D1F/02a4e7000d1f"), 0)
      << "state unchanged";
  events.insert(events.end(), again.begin(), again.end());
  EXPECT_LE(std::count(events.begin(), events.end(), "5555155560/0D1F/02a4e7000d1f"), 1)
      << "the failure at most once";
}

}  // namespace
