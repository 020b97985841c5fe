#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/StationHooks.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/TesterAccess.h"
#include "data/QueryMaker.h"
#include "foundation/ProcessRole.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/WaitUntil.h"

namespace commdbtest {
namespace {

// The main road: a communicator's alarm is acknowledged, reaches the serial
// automation (played at a pseudo-terminal), is acknowledged there and is
// stored in the alarm history exactly once, then leaves the queue.
class MainRoadDbTest : public CommunicatorDbTest {
 protected:
  void SetUp() override {
    CommunicatorDbTest::SetUp();
    if (HasFatalFailure()) return;
    gpAlarmQueue.Release(&queue_);  // the station's own queue is the engine's
    RunMode = 0;
    // Secondary role: no communicator supervision, whose queries would
    // take the overdue rows other tests of the cluster look for. The
    // receiver's own city and CSID are the communicators'.
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\n"
                           "OVLCSRECEIVEMODE_=0\r\nPCSTHISCSROLE_=2\r\n"
                           "OVLPCITY_=0071\r\nOVLPCS_=0072\r\nOVLCSVPN_=0\r\n");
    pty_.LinkAsComPort(1);
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing);
  }
  void TearDown() override {
    // As the engine ends: the dispatcher, then the listeners that ask it.
    if (station_ != nullptr) station_->Stop();
    pcs_.reset();
    station_.reset();
    CommunicatorDbTest::TearDown();
  }

  std::size_t HistoryRows(const Communicator& c) {
    return dbtest::QueryRows(login_, "SELECT * FROM test_alarm_history('" +
                                         std::string(c.macText) + "')")
        .size();
  }

  testsupport::PseudoTerminal pty_;
  platform::SharedOwner<CentralStation> station_;
};

TEST_F(MainRoadDbTest, AcknowledgedAlarmReachesTheAutomationAndTheHistoryOnce) {
  Communicator c;
  Known(c);
  Listen(0, MakeDispatcherHooks(*station_));
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  testcomm::Reply r = Send(c, AlarmBody(0x0001, c.account), cipher.get());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.body.size(), 16u);

  std::string line;
  {
    AlarmQueueLock lock(station_->Queue());
    ASSERT_EQ(lock.Records().size(), 1u);
    line = "\n" + std::string(lock.Records()[0]->automationText) + "\r";
  }
  EXPECT_EQ(pty_.Receive(line.size()), line);
  pty_.Send("\x06");
  // The tick's save step: the database test and a pass every 5 ticks.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    station_->TickTimerCallback();
    return station_->Queue().Count() == 0;
  })) << station_->Queue().Count() << " records left";
  EXPECT_EQ(HistoryRows(c), 1u);
}

// Once the database was found down, every call skips it; the database
// tester's test is what finds it back, so it must try the database all the
// same, and the dispatcher takes its result.
TEST_F(MainRoadDbTest, DatabaseTestFindsTheDatabaseBackAfterItWasMarkedDown) {
  QueryMaker::setDBValid(false);
  int mirror = 0;
  PData::RequestDatabaseTest(false, mirror);
  ASSERT_TRUE(testsupport::WaitUntil(
      [] { return gpDataTester != nullptr && gpDataTester->GetTestsDone() >= 1; }));
  station_->Health().TestDatabase(true);
  EXPECT_TRUE(station_->Health().IsDatabaseUp());
  EXPECT_TRUE(QueryMaker::getDBValid());
}

// Supervision end to end: a communicator that registered and then went
// quiet past its interval raises one Comm Fail alarm, its next check-in one
// restoral, and both reach the automation as their lines.
TEST_F(MainRoadDbTest, QuietCommunicatorFailsOnceAndItsCheckInRestoresIt) {
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini", "[NETWORKCFG]\r\nPCSTHISCSROLE_=1\r\n");
  Communicator c;
  Known(c);  // heard at its registration: supervised from then on
  Listen(0, MakeDispatcherHooks(*station_));
  ASSERT_TRUE(pcs_->Settings().GetSupervision());
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  const Bytes supervision = WithIds(testcomm::Body(0x0003, 12, 0), c.account);
  ASSERT_EQ(dbtest::RunSql(login_, "SELECT test_backdate_last_heard('" +
                                       std::string(c.macText) + "', 3600)"),
            "");

  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "\n01 %04X ", c.account);
  // The automation's side: acknowledges each line and keeps this
  // communicator's.
  auto lines = [&](int wantedCount) {
    std::string stream;
    std::vector<std::string> mine;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (static_cast<int>(mine.size()) < wantedCount && std::chrono::steady_clock::now() < end) {
      stream += pty_.Receive(1, 20);
      for (std::size_t cr; (cr = stream.find('\r')) != std::string::npos;) {
        const std::string line = stream.substr(0, cr);
        stream.erase(0, cr + 1);
        pty_.Send("\x06");
        if (line.rfind(prefix, 0) == 0) mine.push_back(line.substr(std::strlen(prefix)));
      }
    }
    return mine;
  };

  SupervisionSettings settings;
  settings.supervision = true;
  settings.scope = 2;
  ReceiverIdentity id;
  id.city = kCity;
  id.csid = kCsid;
  std::atomic<bool> stop{false};
  SubSupervision(settings, id, stop);
  EXPECT_EQ(lines(1), (std::vector<std::string>{"5555 1555 6"})) << "Comm Fail";
  SubSupervision(settings, id, stop);
  {
    AlarmQueueLock lock(station_->Queue());
    EXPECT_EQ(std::count_if(lock.Records().begin(), lock.Records().end(),
                            [&](const AlarmRecPtr& rec) {
                              return std::strcmp(rec->macText, c.macText) == 0 &&
                                     std::memcmp(rec->body + 18, kEventCommFail.data(), 5) == 0;
                            }),
              1)
        << "the second pass raised nothing";
  }

  ASSERT_TRUE(Send(c, supervision, cipher.get()).ok);
  // Raised by the check-in itself, written after the reply: its update
  // commits without waiting for the disk, and still reports the restore.
  auto restorals = [&] {
    AlarmQueueLock lock(station_->Queue());
    return std::count_if(lock.Records().begin(), lock.Records().end(),
                         [&](const AlarmRecPtr& rec) {
                           return std::strcmp(rec->macText, c.macText) == 0 &&
                                  std::memcmp(rec->body + 18, kEventCommFailRestore.data(), 5) == 0;
                         });
  };
  EXPECT_TRUE(testsupport::WaitUntil([&] { return restorals() == 1; }));
  EXPECT_EQ(lines(1), (std::vector<std::string>{"5555 3555 6"})) << "one restoral";
}

}  // namespace
}  // namespace commdbtest
