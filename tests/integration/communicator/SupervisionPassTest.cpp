// The supervision passes against overdue rows that each test makes in a
// city and partner address of its own: each row becomes one event alarm,
// once; the partner's receive state raises its event only when it changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "tests/CentralStation/support/QueuedEvents.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"

namespace {

class SupervisionPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    globals_.Claim(gpAlarmQueue, &queue_);
    identity_ = dbtest::NextIdentity(login_);
    id_.city = identity_.city;
    id_.csid = identity_.city;
    id_.receiverNumber = 7;
    id_.groupNumber = 8;
  }

  // This test's MAC `index`: "0d", the identity's number and the index.
  std::string Mac(int index) const {
    char text[13];
    std::snprintf(text, sizeof text, "0d%06x%04x", identity_.number, index);
    return text;
  }
  // A row of this test's city and CSID that missed its check-in an hour
  // ago: a communicator, or a site when `siteType` is set.
  void AddOverdue(int index, const char* account, int siteType = 0) {
    dbtest::SubscriberRow row;
    row.mac = Mac(index);
    row.city = row.csid = identity_.city;
    row.account = account;
    row.heardSecondsAgo = 3600;
    if (siteType != 0) {
      row.status = 101;
      row.siteType = siteType;
      row.ip = identity_.ip;
    }
    dbtest::AddSubscriber(login_, row);
  }

  std::vector<std::string> TakeEvents() { return enginetest::TakeQueuedEvents(queue_); }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  dbtest::TestIdentity identity_;
  ReceiverIdentity id_;
  std::atomic<bool> stop_{false};
};

TEST_F(SupervisionPassTest, OverdueCommunicatorsOfThisCentralStationAreRaisedOnce) {
  AddOverdue(0x11, "0D11");
  AddOverdue(0x12, "0D12");
  SupervisionSettings off;
  off.scope = 2;
  SubSupervision(off, id_, stop_);
  EXPECT_TRUE(TakeEvents().empty()) << "supervision support off";

  SupervisionSettings on = off;
  on.supervision = true;
  SubSupervision(on, id_, stop_);
  std::vector<std::string> events = TakeEvents();
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"5555155560/0D11/" + Mac(0x11),
                                               "5555155560/0D12/" + Mac(0x12)}));
  SubSupervision(on, id_, stop_);
  EXPECT_TRUE(TakeEvents().empty()) << "reported once";
}

// The partner's row (not receiving) is also a site, and the sites' query of
// other tests of the cluster shares its failure edge; so its failure is
// counted at most once over both passes, while its receive state is this
// test's alone.
TEST_F(SupervisionPassTest, PartnerReceiveStateRaisesOnlyOnChange) {
  AddOverdue(0x1F, "0D1F", 101);
  const std::string notReceiving = "5555551550/0D1F/" + Mac(0x1F);
  const std::string failed = "5555155560/0D1F/" + Mac(0x1F);
  SupervisionSettings settings;
  settings.partner = true;
  settings.partnerIP = identity_.ip;
  std::atomic<std::int32_t> lastState{1};
  PartnerSupervision(settings, id_, lastState);
  std::vector<std::string> events = TakeEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), notReceiving), 1) << "not receiving";
  EXPECT_EQ(lastState.load(), 0);

  PartnerSupervision(settings, id_, lastState);
  const std::vector<std::string> again = TakeEvents();
  EXPECT_EQ(std::count(again.begin(), again.end(), notReceiving), 0) << "state unchanged";
  events.insert(events.end(), again.begin(), again.end());
  EXPECT_LE(std::count(events.begin(), events.end(), failed), 1) << "the failure at most once";
}

}  // namespace
