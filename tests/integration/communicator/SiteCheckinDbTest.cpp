// This receiver's site checks in over the test cluster: its row gets a
// last-heard time, and its pending test-alarm request raises the test alarm
// once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonSVCMonComm/StatusMonitor.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "tests/CommonSVCMonComm/StatusTestSupport.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"

namespace {

class SiteCheckinDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    RunMode = 0;
    ConfigFile::SetIniFile("ZarnPC.ini");
    // No automation output and no supervision: only the check-in runs.
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=9\r\n"
                           "OVLCSRECEIVEMODE_=0\r\nSTARTUP_WAIT_=500\r\n");
    identity_ = dbtest::NextIdentity(login_);  // this test's own MAC and account
    SiteRec site;
    std::snprintf(site.macText, sizeof site.macText, "%s", identity_.macText);
    site.siteType = 101;
    site.siteName[0] = u's';
    site.registration[3] = 0x71;
    site.registration[5] = 0x72;
    site.registration[6] = static_cast<std::uint8_t>(identity_.account >> 8);
    site.registration[7] = static_cast<std::uint8_t>(identity_.account);
    site.registration[27] = 90;
    SiteId = PData::RegisterSite(site).Value();
    ASSERT_TRUE(SiteId.load().IsRow());
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing);
  }
  void TearDown() override { station_.reset(); }

  int TestAlarms() {
    AlarmQueueLock lock(station_->Queue());
    int count = 0;
    for (const AlarmRecPtr& rec : lock.Records()) {
      count += std::memcmp(rec->body + 18, kEventAutomationTest.data(), 5) == 0;
    }
    return count;
  }

  // Runs one check-in to its end.
  void CheckIn() {
    station_->Passes().StartSiteCheckinThread();
    station_->Stop();  // joins the check-in
    station_->Start(true);
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  testsupport::EngineGlobalsGuard globals_;
  platform::SharedOwner<CentralStation> station_;
  dbtest::TestIdentity identity_;
};

TEST_F(SiteCheckinDbTest, CheckInIsHeardAndTakesTheTestAlarmRequestOnce) {
  SiteInfoRec before;
  ASSERT_TRUE(PData::GetSiteInfoByMAC(identity_.macText, before));
  EXPECT_EQ(before.time.year, 0) << "never heard yet";
  ASSERT_TRUE(AddSessionRequest(SiteId, identity_.mac, 4, 1, nullptr, nullptr).Value().IsRow());

  CheckIn();
  SiteInfoRec after;
  ASSERT_TRUE(PData::GetSiteInfoByMAC(identity_.macText, after));
  EXPECT_GT(after.time.year, 2000);
  EXPECT_EQ(TestAlarms(), 1);
  EXPECT_EQ(station_->Passes().GetSiteCommand(), 0) << "engine mode raises the alarm itself";

  CheckIn();
  EXPECT_EQ(TestAlarms(), 1) << "the request was taken once";
}

// The site row's status text is the status monitor's dashboard text; with
// no status monitor the request text itself stands.
TEST_F(SiteCheckinDbTest, CheckInStoresTheDashboardText) {
  for (const bool withMonitor : {false, true}) {
    statustest::FakeEngine engine;
    engine.started = true;
    engine.station = StationStatus{0, 0, 0, 0, 256, 0, 0, 0};
    std::unique_ptr<StatusMonitor> monitor;
    if (withMonitor) {
      monitor = std::make_unique<StatusMonitor>(
          engine, testsupport::PatternInstallSettings().statusLinkEntropy, nullptr, nullptr, false);
    }
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing);  // a fresh check-in run guard
    CheckIn();
    const auto rows = dbtest::QueryRows(
        login_, std::string("SELECT test_status_text('") + identity_.macText + "')");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0), withMonitor ? "Private LAN,Manual Mode" : "CMD=DASHSTATUS");
    station_.reset();
  }
}

}  // namespace
