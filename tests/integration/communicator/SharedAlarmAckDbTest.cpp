// The automation's ACK of a delayed alarm whose shared-alarm row is held
// locked by another connection (a database that takes long over an update):
// the row's update waits, and the alarm queue stays free meanwhile, so that
// every other communicator's alarm is queued as before. Once the database
// answers, the record is settled: complete and saved, its row delivered.
// Over the TCP automation server and over the serial port.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/SharedAlarmRows.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "platform/Clock.h"
#include "tests/CentralStation/Automation/MASTestSupport.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/integration/support/QuietStationSetting.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

constexpr std::uint16_t kCsid = 0x0072;
constexpr std::uint16_t kAccount = 0x4321;
constexpr std::uint16_t kSequence = 9;
constexpr std::uint16_t kDone = kAlarmDelivered | kAlarmAcknowledged;
const std::string kLine = "\nSHARED DELAYED\r";

// A due delayed alarm of `id`'s city with its row stored, as the ready read
// queues it.
AlarmRecPtr StoredDelayedAlarm(const dbtest::TestIdentity& id) {
  AlarmRecPtr rec = MakeAlarmRec();
  SetBodyWord(*rec, kBodyTypeOffset, kRecTypeDelayed);
  SetBodyWord(*rec, kBodySequenceOffset, kSequence);
  SetBodyWord(*rec, 12, id.city);
  SetBodyWord(*rec, 14, kCsid);
  SetBodyWord(*rec, 16, kAccount);
  rec->messageType = kRecTypeDelayed;
  rec->flags = kFlagsDelayedAlarm;
  rec->automationState = kAutomationStateMade;
  const std::uint8_t local[kLocalTimeSize] = {26, 12, 15, 6, 7, 8};
  std::copy(local, local + kLocalTimeSize, rec->localTime);
  std::snprintf(rec->macText, sizeof rec->macText, "%s", id.macText);
  std::snprintf(rec->automationText, sizeof rec->automationText, "SHARED DELAYED");
  SharedAlarmRec row;
  AlarmRecToSharedAlarm(*rec, row);
  const DbResult<DbId> saved = PData::SaveSharedAlarmRec(row);
  EXPECT_TRUE(saved.Ok());
  if (saved.Ok()) rec->sharedId = saved.Value();
  rec->flags |= kAlarmDue;
  return rec;
}

// The queued record of `id`'s row, when the queue is free to look.
std::optional<AlarmRec> Queued(AlarmQueue& queue, DbId row) {
  AlarmQueueLock lock(queue, std::try_to_lock);
  if (!lock.OwnsLock()) return std::nullopt;
  for (const AlarmRecPtr& rec : lock.Records()) {
    if (rec->sharedId == row) return *rec;
  }
  return std::nullopt;
}

bool QueueFree(AlarmQueue& queue) {
  AlarmQueueLock lock(queue, std::try_to_lock);
  return lock.OwnsLock();
}

// A communicator's alarm, queued while the row's update waits.
AlarmRecPtr CommunicatorAlarm() {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = kFlagsCommunicatorAlarm;
  return rec;
}

// The row's update waits for the hold; meanwhile the queue is free and
// takes another alarm; the hold's end lets the update through and the
// record is settled. `ack` gives the automation's ACK.
void AckWhileTheRowIsHeld(const dbtest::ClusterLogin& login, AlarmQueue& queue, DbId row,
                          const dbtest::TestIdentity& id, const std::function<void()>& ack) {
  dbtest::OpenTransaction hold(login, "SELECT test_hold_shared_alarm(" +
                                          std::to_string(static_cast<long long>(row.value())) + ")");
  ASSERT_TRUE(hold.Ran());
  ack();
  const std::string waited =
      "SELECT test_shared_alarm_waited(" + std::to_string(static_cast<long long>(row.value())) + ")";
  ASSERT_TRUE(WaitUntil([&] {
    const auto rows = dbtest::QueryRows(login, waited);
    return !rows.empty() && rows[0][0] == "1";
  })) << "the row's update waits for the database";
  ASSERT_TRUE(WaitUntil([&] { return QueueFree(queue); }))
      << "the queue is held while the row's update waits";
  const std::optional<AlarmRec> marked = Queued(queue, row);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->flags & (kDone | kAlarmPending), kDone) << "delivered from the ACK on";
  EXPECT_EQ(marked->flags & kAlarmComplete, 0) << "its row does not have the ACK yet";
  EXPECT_EQ(queue.Add(CommunicatorAlarm()), kAlarmQueued);

  hold.End();
  EXPECT_TRUE(WaitUntil([&] {
    const std::optional<AlarmRec> rec = Queued(queue, row);
    return rec && (rec->flags & (kAlarmComplete | kAlarmSaved)) == (kAlarmComplete | kAlarmSaved);
  }));
  char account[5];
  std::snprintf(account, sizeof account, "%04X", kAccount);
  SharedAlarmRec stored;
  ASSERT_TRUE(PData::GetMatchingAlarm(id.city, kCsid, account, kSequence, stored));
  EXPECT_EQ(stored.flags & kDone, kDone);
}

TEST(SharedAlarmAckDbTest, TcpAutomationAckWaitsForTheRowWithoutHoldingTheQueue) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  dbtest::UseCluster(login);
  ConfigFile::SetIniFile("ZarnPC.ini");
  const dbtest::TestIdentity id = dbtest::NextIdentity(login);
  AlarmQueue queue;
  testsupport::EngineGlobalsGuard globals;
  globals.Claim(gpAlarmQueue, &queue);
  platform::Event newAlarm{true};
  queue.SetNewAlarmEvent(&newAlarm);

  MASProtocol mas;
  MASStationHooks hooks;
  hooks.newAlarmEvent = &newAlarm;
  mas.SetStationHooks(hooks);
  mas.SetTimings(MASTimings{5000, 600000});
  ASSERT_EQ(mas.StartMASListenService("127.0.0.1", 0), 0);
  mastest::Peer client(mastest::ConnectTo("127.0.0.1", mas.BoundPort()));
  ASSERT_EQ(client.Read(11), "\n00 OKAY @\r");
  client.Send(kAutomationACK);
  ASSERT_TRUE(WaitUntil([&] { return mas.GetMASConnectStatus(); }));

  AlarmRecPtr rec = StoredDelayedAlarm(id);
  const DbId row = rec->sharedId;
  ASSERT_TRUE(row.IsSet());
  ASSERT_EQ(queue.AddShared(std::move(rec)), kAlarmQueued);
  ASSERT_EQ(client.Read(kLine.size()), kLine);
  AckWhileTheRowIsHeld(login, queue, row, id, [&] { client.Send(kAutomationACK); });
  mas.StopService();
  PData::DeleteQueryMaker();
}

TEST(SharedAlarmAckDbTest, SerialAutomationAckWaitsForTheRowWithoutHoldingTheQueue) {
  const dbtest::ClusterLogin login = dbtest::TestCluster();
  REQUIRE_TEST_CLUSTER(login);
  testsupport::TempHome home;
  dbtest::UseCluster(login);
  dbtest::QuietStationSetting setting(home);
  const dbtest::TestIdentity id = dbtest::NextIdentity(login);
  CentralStationTiming timing;
  timing.tickPeriodMs = 0;  // no tick: no poll, no port countdown
  auto station = CentralStation::Make(timing, platform::SystemClock());

  AlarmRecPtr rec = StoredDelayedAlarm(id);
  const DbId row = rec->sharedId;
  ASSERT_TRUE(row.IsSet());
  ASSERT_EQ(station->Queue().AddShared(std::move(rec)), kAlarmQueued);
  const testsupport::PseudoTerminal& automation = setting.Automation();
  ASSERT_EQ(automation.Receive(kLine.size()), kLine);
  AckWhileTheRowIsHeld(login, station->Queue(), row, id,
                       [&] { automation.Send(std::string(1, static_cast<char>(kAutomationACK))); });
  station.reset();
  PData::DeleteQueryMaker();
}

}  // namespace
