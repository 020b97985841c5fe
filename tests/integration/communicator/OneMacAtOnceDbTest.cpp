// Two connections of one communicator at once, through the real listener,
// the dispatcher's hooks and the test cluster: each pair must mean what the
// same two requests mean one after another. Duplicate alarms are queued
// once, a delayed alarm is aborted once, a ping picks up a delayed alarm
// once, and a session request is handed out once. (That updates of one MAC
// reach the dispatcher in turn is shown with the listener's own tests: how
// many records two due updates make depends on the dispatcher's own fetch
// of due rows, in turn as at once.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/StationHooks.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/PseudoTerminal.h"

namespace {

using testcomm::Bytes;

constexpr std::uint16_t kCsid = 0x0072;

class OneMacAtOnceDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    SupervisorFlag = 0;
    EnterpriseMode = 0;
    RunMode = 0;
    id_ = dbtest::NextIdentity(login_);  // this test's own MAC, account and city
  }
  void TearDown() override {
    // As the engine ends: the dispatcher, then the listeners that ask it.
    if (station_ != nullptr) station_->Stop();
    pcs_.reset();
    station_.reset();
  }

  // The dispatcher with a serial automation that never answers (its
  // records stay queued) and the listener asking it, in `directMode`.
  void Start(int directMode) {
    DirectMode = directMode;
    char ini[256];
    std::snprintf(ini, sizeof ini,
                  "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSRECEIVEMODE_=0\r\n"
                  "PCSTHISCSROLE_=2\r\nOVLPCITY_=%04X\r\nOVLPCS_=%04X\r\nOVLCSVPN_=0\r\n",
                  id_.city, kCsid);
    ConfigFile::SetIniFile("ZarnPC.ini");
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini", ini);
    pty_.LinkAsComPort(1);
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing);
    pcs_ = std::make_unique<PCSProtocol>(1);
    pcs_->SetHooks(MakeDispatcherHooks(*station_));
    ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
    port_ = pcs_->Listeners().BoundTcpPort();
  }

  // A 41-byte body of `type` with this test's city, CSID, account and
  // `sequence`, a Contact ID event, a delay of 30 s.
  Bytes Body(std::uint16_t type, std::uint16_t sequence) const {
    Bytes b = testcomm::Body(type, 41, 29);
    testcomm::Be16(b, 2, id_.city);
    testcomm::Be16(b, 4, kCsid);
    testcomm::Be16(b, 6, id_.account);
    testcomm::Be16(b, 8, sequence);
    testcomm::Be16(b, 12, id_.city);
    testcomm::Be16(b, 14, kCsid);
    testcomm::Be16(b, 16, id_.account);
    const std::uint8_t event[] = {0x11, 0x31, 0x00, 0x01, 0xB0, 0xBE, 0xEF};
    std::memcpy(&b[18], event, sizeof event);
    b[38] = 30;
    return b;
  }
  Bytes Request(const Bytes& body, bool ping = false) const {
    return testcomm::Request(body, cipher_, ping, id_.mac);
  }

  // `request` on two connections at once; the two replies, parsed.
  std::vector<testcomm::Reply> TwoAtOnce(const Bytes& request) {
    std::vector<testcomm::Reply> replies(2);
    std::vector<std::thread> senders;
    for (testcomm::Reply& reply : replies) {
      senders.emplace_back([&] { reply = testcomm::Parse(testcomm::Exchange(port_, request), cipher_); });
    }
    for (std::thread& t : senders) t.join();
    return replies;
  }

  // Queued records of this test's MAC with `sequence`.
  int Queued(std::uint16_t sequence) {
    AlarmQueueLock lock(station_->Queue());
    return static_cast<int>(std::count_if(
        lock.Records().begin(), lock.Records().end(), [&](const AlarmRecPtr& rec) {
          return std::strcmp(rec->macText, id_.macText) == 0 &&
                 BodyWord(*rec, kBodySequenceOffset) == sequence;
        }));
  }

  static bool FullAck(const testcomm::Reply& r) {
    return r.ok && r.body.size() == 16 && (testcomm::GetBe16(r.body, 0) & 0x8000) != 0 &&
           r.body[15] == 2;
  }

  // Stores a delayed alarm of `sequence` through the listener.
  void StoreDelayed(std::uint16_t sequence) {
    testcomm::Reply r =
        testcomm::Parse(testcomm::Exchange(port_, Request(Body(0x0201, sequence))), cipher_);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.body.size(), 16u);
    ASSERT_EQ(r.body[15], 1) << "PARTIAL: stored";
  }

  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  testsupport::TempHome home_;
  testsupport::PseudoTerminal pty_;
  testsupport::EngineGlobalsGuard globals_;
  dbtest::TestIdentity id_;
  platform::SharedOwner<CentralStation> station_;
  std::unique_ptr<PCSProtocol> pcs_;
  const Crypt* cipher_ = nullptr;  // plain requests, except where a test keys them
  int port_ = 0;
};

TEST_F(OneMacAtOnceDbTest, DuplicateAlarmsAreBothAcknowledgedAndQueuedOnce) {
  Start(1);
  for (const testcomm::Reply& r : TwoAtOnce(Request(Body(0x0001, 1)))) EXPECT_TRUE(FullAck(r));
  EXPECT_EQ(Queued(1), 1);
}

TEST_F(OneMacAtOnceDbTest, DelayedAlarmIsAbortedOnce) {
  Start(1);
  StoreDelayed(2);
  for (const testcomm::Reply& r : TwoAtOnce(Request(Body(0x0301, 2)))) EXPECT_TRUE(FullAck(r));
  EXPECT_EQ(Queued(2), 1) << "one finished record of the aborted alarm";
}

TEST_F(OneMacAtOnceDbTest, PingsPickUpTheDelayedAlarmOnce) {
  Start(1);
  StoreDelayed(4);
  const std::vector<testcomm::Reply> replies = TwoAtOnce(Request({}, true));
  ASSERT_TRUE(replies[0].ok && replies[1].ok);
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(), FullAck), 1);
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(),
                          [](const testcomm::Reply& r) { return r.body.empty(); }),
            1);
  EXPECT_EQ(Queued(4), 1);
}

TEST_F(OneMacAtOnceDbTest, SessionRequestIsHandedOutOnce) {
  Start(0);
  Bytes registration = testcomm::Body(0x0005, 292, 280);
  testcomm::Be16(registration, 2, id_.city);
  testcomm::Be16(registration, 4, kCsid);
  testcomm::Be16(registration, 6, id_.account);
  for (std::size_t i = 0; i < 256; ++i) registration[36 + i] = static_cast<std::uint8_t>(i * 3);
  const DbId subscriber = PData::RegisterSubscriber(id_.macText, registration.data()).Value();
  ASSERT_TRUE(subscriber.IsRow());
  const Crypt own(registration.data() + 36 + 128, nullptr, nullptr, kCryptBlowfish);
  cipher_ = &own;
  ASSERT_TRUE(AddSessionRequest(subscriber, id_.mac, 4, 0x5A, nullptr, nullptr).Value().IsRow());
  const std::vector<testcomm::Reply> replies = TwoAtOnce(Request({}, true));
  ASSERT_TRUE(replies[0].ok && replies[1].ok);
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(),
                          [](const testcomm::Reply& r) {
                            return r.body.size() >= 13 && testcomm::GetBe16(r.body, 0) == 0x8008 &&
                                   r.body[12] == 0x5A;
                          }),
            1);
  EXPECT_EQ(std::count_if(replies.begin(), replies.end(),
                          [](const testcomm::Reply& r) { return r.body.empty(); }),
            1);
}

}  // namespace
