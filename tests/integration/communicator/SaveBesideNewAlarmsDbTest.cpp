// The alarm-save pass and new communicator alarms at the same time: while
// communicators' alarms arrive over the listener and a stand-in automation
// acknowledges what is queued, save passes store and remove the finished
// records. Every acknowledged alarm must reach the history exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Dispatcher/AlarmSave.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testcomm::Bytes;

// Eight communicators of 25 alarms each: the test expects 8 × 25 = 200 acknowledged replies.
constexpr int kCommunicators = 8;
constexpr int kAlarmsEach = 25;
// Each history row's text in this column goes into a set, so a stored duplicate would leave fewer
// distinct texts than rows.
constexpr int kAutomationTextColumn = 4;  // of test_alarm_history
constexpr std::uint16_t kDeliveredAndAcknowledged = 0x000C;

// Alarm n (0..99) of `id`: a Contact ID burglary in zone n.
Bytes AlarmRequest(const dbtest::TestIdentity& id, int n) {
  Bytes b = testcomm::Body(0x0001, 41, 29);
  testcomm::Be16(b, 6, id.account);
  // The sequence is n + 1, so a communicator's alarms run from 1 to 25.
  testcomm::Be16(b, 8, static_cast<std::uint16_t>(n + 1));
  testcomm::Be16(b, 16, id.account);
  // The zone byte puts the tens digit in the high nibble and the units in the low one: n = 23
  // gives (2 << 4) | 3 = 0x23.
  const std::uint8_t event[] = {0x11, 0x30, 0x00, static_cast<std::uint8_t>((n / 10) << 4 | n % 10),
                                0xB0};
  std::copy(event, event + sizeof event, b.begin() + 18);
  return testcomm::Request(b, nullptr, false, id.mac);
}

TEST(SaveBesideNewAlarmsDbTest, EveryAcknowledgedAlarmIsStoredOnce) {
  dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  dbtest::UseCluster(login);
  AlarmQueue queue;
  testsupport::EngineGlobalsGuard globals;
  enginetest::UseListenerEngine(2, queue, globals);
  dbtest::InstallTestKeys(home);
  std::vector<dbtest::TestIdentity> ids;
  for (int i = 0; i < kCommunicators; ++i) ids.push_back(dbtest::NextIdentity(login));

  PCSProtocol pcs(1);
  // Port 0 lets the system choose a free port; BoundTcpPort then gives the one the communicators
  // connect to.
  ASSERT_EQ(StartListenService(pcs, "127.0.0.1", 0), 0);
  const int port = pcs.Listeners().BoundTcpPort();
  AlarmSaveSettings settings;
  settings.databaseUp = true;
  settings.directMode = 2;
  // The automation's part: every queued record is delivered and
  // acknowledged; then a save pass.
  auto automationAndSave = [&] {
    {
      // The braces release the queue lock before HandleAlarmSave runs.
      AlarmQueueLock lock(queue);
      for (AlarmRecPtr& rec : lock.Records()) rec->flags |= kDeliveredAndAcknowledged;
    }
    HandleAlarmSave(queue, settings);
  };

  std::atomic<bool> sending{true};
  // Save passes run the whole time the communicators send, so they remove records while new alarms
  // are still being queued.
  std::thread saver([&] {
    while (sending.load()) automationAndSave();
  });
  std::atomic<int> acknowledged{0};
  std::vector<std::thread> communicators;
  for (const dbtest::TestIdentity& id : ids) {
    // The identity is captured by copy because the loop variable changes; port and acknowledged
    // are shared by reference.
    communicators.emplace_back([&, id] {
      for (int n = 0; n < kAlarmsEach; ++n) {
        testcomm::Reply r = testcomm::Parse(testcomm::Exchange(port, AlarmRequest(id, n)), nullptr);
        if (r.ok && r.body.size() == 16 && testcomm::GetBe16(r.body, 0) == 0x8001) ++acknowledged;
      }
    });
  }
  for (std::thread& t : communicators) t.join();
  // The saver stops only after every communicator has finished, so alarms queued after its last
  // pass may remain.
  sending = false;
  saver.join();
  EXPECT_EQ(acknowledged.load(), kCommunicators * kAlarmsEach);
  // Each poll runs one more acknowledge-and-save round until the queue is empty.
  EXPECT_TRUE(testsupport::WaitUntil([&] {
    automationAndSave();
    return queue.Count() == 0;
  })) << queue.Count() << " records left";

  for (const dbtest::TestIdentity& id : ids) {
    SCOPED_TRACE(id.macText);
    const auto rows =
        dbtest::QueryRows(login, "SELECT * FROM test_alarm_history('" + std::string(id.macText) + "')");
    std::set<std::string> texts;
    for (const auto& row : rows) texts.insert(row[kAutomationTextColumn]);
    // With 25 rows and 25 distinct texts, each alarm is present exactly once.
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(kAlarmsEach));
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kAlarmsEach)) << "each alarm once";
  }
  StopListening(pcs);
}

}  // namespace
