// Two receivers on one database, each on an address of its own: the
// partner, a real service process listening on 127.x.y.2 (its adapters from
// the fake adapter list: one with another address, two links without one),
// and this process's engine pieces on 127.x.y.3 (an adapter with another
// address), whose partner passes are run here one at a time. The partner is found by the address it listens on:
// a partner without automation is not receiving, a killed partner fails,
// and a partner started again is restored and receiving again.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "tests/CentralStation/support/FakeAdapters.h"
#include "tests/CentralStation/support/QueuedEvents.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/service/ChildProcess.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FakeFirewall.h"
#include "tests/support/FreePort.h"
#include "tests/support/InstallConf.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

class PartnerSupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    partner_ = dbtest::NextIdentity(login_);
    self_ = dbtest::NextIdentity(login_);
    char address[16];
    std::snprintf(address, sizeof address, "127.%u.%u.2", (partner_.number >> 8) & 0xFF,
                  partner_.number & 0xFF);
    partnerIP_ = address;
    std::snprintf(address, sizeof address, "127.%u.%u.3", (partner_.number >> 8) & 0xFF,
                  partner_.number & 0xFF);
    ownIP_ = address;

    // The partner's program and configuration folders, with its login.
    testsupport::WriteTestInstallConf(partnerHome_.Etc());
    dbtest::StoreProtectedParams(login_);
    char city[5];
    std::snprintf(city, sizeof city, "%04X", partner_.city);
    testsupport::WriteFile(
        partnerHome_.Home() + "ZarnPC.ini",
        "[NETWORKCFG]\r\nMAC_PARAMETER_=862\r\nSTARTUP_WAIT_=500\r\nPCSLISTEN_IP_=" + partnerIP_ +
            "\r\nPCSLISTEN_PORT_=" + std::to_string(testsupport::FreeLoopbackPort()) +
            "\r\nAUTOLISTEN_IP_=127.0.0.1\r\nAUTOLISTEN_PORT_=" +
            std::to_string(testsupport::FreeLoopbackPort()) +
            "\r\nPCSCONTROL_SERVER_IP_=127.0.0.1\r\nPCSCONTROL_SERVER_PORT_=" +
            std::to_string(testsupport::FreeLoopbackPort()) + "\r\nOVLPCITY_=" + city +
            "\r\nOVLPCS_=" + city + "\r\nOVLPACCOUNT_=" + std::to_string(partner_.account) +
            "\r\nPCSOTHERCSIP_=" + ownIP_ + "\r\n");

    // This receiver, in this process's own folders.
    ownHome_.emplace();
    dbtest::UseCluster(login_);
    RunMode = 0;
    SupervisorFlag = 0;
    ASSERT_TRUE(ConfigFile::SetIniFile("ZarnPC.ini"));
    testsupport::WriteFile(ownHome_->Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=9\r\n"
                           "OVLCSRECEIVEMODE_=0\r\nSTARTUP_WAIT_=500\r\nPCSLISTEN_IP_=" +
                               ownIP_ + "\r\n");
    source_ = std::make_unique<enginetest::FakeAdapters>(std::vector<std::string>{self_.macText});
    network_ = std::make_unique<Network>(*source_, firewall_);
    SiteRec site;
    std::snprintf(site.macText, sizeof site.macText, "%s", self_.macText);
    site.siteType = 101;
    site.siteName[0] = u'b';
    site.registration[6] = static_cast<std::uint8_t>(self_.account >> 8);
    site.registration[7] = static_cast<std::uint8_t>(self_.account);
    site.registration[27] = 90;
    SiteId = PData::RegisterSite(site).Value();
    ASSERT_TRUE(SiteId.load().IsRow());
    id_.receiverNumber = 7;
    id_.groupNumber = 8;
  }
  void TearDown() override {
    partner_process_.reset();
    network_.reset();
  }

  // This receiver's site check-in, run once to its end by a dispatcher
  // that ticks only when told; the partner passes then queue their events
  // in queue_, which nothing else takes from.
  void CheckIn() {
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    {
      platform::SharedOwner<CentralStation> station = CentralStation::Make(timing);
      station->Passes().StartSiteCheckinThread();
      station->Stop();  // joins the check-in
    }
    globals_.Claim(gpAlarmQueue, &queue_);
  }

  // Starts the partner's service process and waits until it is up.
  void StartPartner() {
    partner_process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ZARN_SVC_BINARY},
        std::vector<std::string>{"LD_PRELOAD=" ZARN_FAKE_ADAPTER,
                                 "ZARNPC_TEST_ADAPTER=" + std::string(partner_.macText) + ",192.0.2.20",
                                 "ZARNPC_HOME=" + partnerHome_.Home(),
                                 "ZARNPC_ETC=" + partnerHome_.Etc()});
    ASSERT_TRUE(partner_process_->Started());
    ASSERT_TRUE(partner_process_->WaitForOutput("SVCZarnPC started up!\n"))
        << partner_process_->Output();
  }

  // The partner's row as the partner queries find it by its address.
  std::optional<CommFailRec> PartnerRow() {
    CommFailRec rec{};
    if (!PData::CheckForPartnerRecvFails(partnerIP_.c_str(), rec)) return std::nullopt;
    return rec;
  }

  // The address a receiver's site row holds.
  static std::string StoredAddress(const dbtest::TestIdentity& receiver) {
    SiteInfoRec info;
    if (!PData::GetSiteInfoByMAC(receiver.macText, info)) return "(no site row)";
    return std::string("\"") + info.secondText + "\"";
  }

  // One partner pass of this receiver; the events it queued as "event
  // bytes/account/MAC", the queue emptied.
  std::vector<std::string> Pass() {
    SupervisionSettings settings;
    settings.partner = true;
    settings.partnerIP = partnerIP_;
    PartnerSupervision(settings, id_, lastReceiveState_);
    return enginetest::TakeQueuedEvents(queue_);
  }
  std::string Event(const char* bytes) const {
    char text[64];
    std::snprintf(text, sizeof text, "%s/%04X/%s", bytes, partner_.account, partner_.macText);
    return text;
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  dbtest::TestIdentity partner_, self_;
  std::string partnerIP_, ownIP_;
  testsupport::TempHome partnerHome_;
  std::optional<testsupport::TempHome> ownHome_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  FakeFirewallState firewallState_;
  FakeFirewallBackend firewall_{firewallState_};
  std::unique_ptr<enginetest::FakeAdapters> source_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<ChildProcess> partner_process_;
  ReceiverIdentity id_;
  std::atomic<std::int32_t> lastReceiveState_{1};  // as engine start sets it
};

TEST_F(PartnerSupervisionTest, PartnerIsFoundByItsAddressAndItsFailuresAreRaised) {
  // Each receiver's site row carries the address it listens on.
  CheckIn();
  SiteInfoRec own;
  ASSERT_TRUE(PData::GetSiteInfoByMAC(self_.macText, own));
  EXPECT_EQ(std::string(own.secondText), ownIP_) << "its own listening address";

  // The partner checks in on its own thread once it is up.
  StartPartner();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return PartnerRow().has_value(); }))
      << "the partner is found by " << partnerIP_ << "; it stored " << StoredAddress(partner_)
      << "\n" << partner_process_->Output();
  const std::optional<CommFailRec> row = PartnerRow();
  EXPECT_EQ(std::vector<std::uint8_t>(row->mac, row->mac + 6),
            std::vector<std::uint8_t>(partner_.mac, partner_.mac + 6))
      << "its own row, not this receiver's";
  EXPECT_EQ(Pass(), std::vector<std::string>{}) << "a partner just started is receiving";

  // Without automation the partner checks in as not receiving (once its
  // first seconds are over): raised once.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        const std::optional<CommFailRec> now = PartnerRow();
        return now.has_value() && now->receiveStatus == 0;
      },
      120s));
  EXPECT_EQ(Pass(), std::vector<std::string>{Event("5555551550")});
  EXPECT_EQ(Pass(), std::vector<std::string>{}) << "the state did not change";

  // Killed, the partner stops checking in; its row goes overdue.
  partner_process_->Signal(SIGKILL);
  partner_process_->Finish();
  dbtest::QueryRows(login_, "SELECT test_backdate_last_heard('" + std::string(partner_.macText) +
                                "', 3600)");
  EXPECT_EQ(Pass(), std::vector<std::string>{Event("5555155560")});
  EXPECT_EQ(Pass(), std::vector<std::string>{}) << "the failure is raised once";

  // Started again, it checks in at once: restored, and receiving again.
  StartPartner();
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    const std::optional<CommFailRec> now = PartnerRow();
    return now.has_value() && now->receiveStatus == 1 && now->supervisionState == 0;
  }));
  EXPECT_EQ(Pass(), (std::vector<std::string>{Event("5555355560"), Event("5555553550")}));
  EXPECT_EQ(Pass(), std::vector<std::string>{});
  partner_process_->Signal(SIGTERM);
  EXPECT_EQ(partner_process_->Finish(), 0) << partner_process_->Output();
}

}  // namespace
