// The automation's ACK of a delayed alarm whose shared-alarm row the
// database takes long over, or fails, to update. Over the TCP automation
// server and over the serial port, the ACK leaves the row to the alarm
// save: the automation's next line goes at once while the row's update
// waits, and the record waits, delivered, for its row. An update that
// fails (its call cut on the kept connection) is tried again by a later
// save run; only once the row has the ACK is the record settled (complete
// and saved) and taken out of the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Alarms/SharedAlarmRows.h"
#include "CentralStation/Automation/MASProtocol.h"
#include "CentralStation/Dispatcher/AlarmSave.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "data/PData.h"
#include "foundation/ConfigFile.h"
#include "platform/Clock.h"
#include "tests/CentralStation/Automation/MASTestSupport.h"
#include "tests/integration/support/DatabaseRelay.h"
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
constexpr std::uint16_t kSettled = kAlarmComplete | kAlarmSaved;
const std::string kLine = "\nSHARED DELAYED\r";
const std::string kNextLine = "\nNEXT ALARM\r";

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

// Another alarm for the automation, with its line as given.
AlarmRecPtr NextAlarm() {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = kFlagsCommunicatorAlarm;
  std::snprintf(rec->automationText, sizeof rec->automationText, "NEXT ALARM");
  return rec;
}

// The queued record of `row`; none when it left the queue.
std::optional<AlarmRec> Queued(AlarmQueue& queue, DbId row) {
  AlarmQueueLock lock(queue);
  for (const AlarmRecPtr& rec : lock.Records()) {
    if (rec->sharedId == row) return *rec;
  }
  return std::nullopt;
}

// Whether the row has the ACK: delivered and acknowledged in the table.
bool RowHasTheAck(const dbtest::TestIdentity& id) {
  char account[5];
  std::snprintf(account, sizeof account, "%04X", kAccount);
  SharedAlarmRec stored;
  return PData::GetMatchingAlarm(id.city, kCsid, account, kSequence, stored) &&
         (stored.flags & kDone) == kDone;
}

std::string RowArgument(DbId row) {
  return "(" + std::to_string(static_cast<long long>(row.value())) + ")";
}

// The alarm save as the station runs it, for a queue without a station:
// started by the queue (its save starter), one run at a time, on a thread
// of its own; no history is kept.
class SaveRuns {
 public:
  explicit SaveRuns(AlarmQueue& queue) : queue_(queue), thread_([this] { Loop(); }) {
    queue_.SetAlarmSaveStarter([this] { Start(); });
  }
  ~SaveRuns() {
    queue_.SetAlarmSaveStarter(nullptr);
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // The runs ended so far.
  int Ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  void Start() {
    {
      std::lock_guard lock(mutex_);
      asked_ = true;
    }
    changed_.notify_all();
  }
  void Loop() {
    AlarmSaveSettings settings;
    settings.historySave = kHistorySaveOff;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return asked_ || stop_; });
      if (stop_) return;
      asked_ = false;
      lock.unlock();
      settings.databaseUp = true;
      RunAlarmSave(queue_, [&] { return settings; }, [this](int pauseMs) {
        std::unique_lock wait(mutex_);
        return !changed_.wait_for(wait, std::chrono::milliseconds(pauseMs), [&] { return stop_; });
      });
      lock.lock();
      ++ended_;
    }
  }

  AlarmQueue& queue_;
  std::mutex mutex_;  // guards asked_, stop_, ended_
  std::condition_variable changed_;
  bool asked_ = false;
  bool stop_ = false;
  int ended_ = 0;
  std::thread thread_;
};

// One automation output under test: its queue, the next line it got, its
// ACK, and the start of a later alarm-save run (the period's).
struct Automation {
  AlarmQueue& queue;
  std::function<std::string(std::size_t)> read;
  std::function<void()> ack;
  std::function<void()> saveAgain;
};

// The TCP automation server with a connected client that answered its poll.
class TcpAutomation {
 public:
  TcpAutomation() : saves_(queue_) {
    globals_.Claim(gpAlarmQueue, &queue_);
    queue_.SetNewAlarmEvent(&newAlarm_);
    MASStationHooks hooks;
    hooks.newAlarmEvent = &newAlarm_;
    mas_.SetStationHooks(hooks);
    mas_.SetTimings(MASTimings{5000, 600000});
    EXPECT_EQ(mas_.StartMASListenService("127.0.0.1", 0), 0);
    client_ = std::make_unique<mastest::Peer>(mastest::ConnectTo("127.0.0.1", mas_.BoundPort()));
    EXPECT_EQ(client_->Read(11), "\n00 OKAY @\r");
    client_->Send(kAutomationACK);
    EXPECT_TRUE(WaitUntil([&] { return mas_.GetMASConnectStatus(); }));
  }
  ~TcpAutomation() { mas_.StopService(); }
  Automation Output() {
    return {queue_, [this](std::size_t n) { return client_->Read(n); },
            [this] { client_->Send(kAutomationACK); }, [this] { queue_.StartAlarmSave(); }};
  }
  int SaveRunsEnded() { return saves_.Ended(); }

 private:
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  platform::Event newAlarm_{true};
  SaveRuns saves_;
  MASProtocol mas_;
  std::unique_ptr<mastest::Peer> client_;
};

// The serial automation of a whole station.
class SerialAutomation {
 public:
  explicit SerialAutomation(const testsupport::TempHome& home)
      : setting_(home), station_(CentralStation::Make(Untimed(), platform::SystemClock())) {}
  Automation Output() {
    const testsupport::PseudoTerminal& pty = setting_.Automation();
    AlarmQueue& queue = station_->Queue();
    return {queue, [&pty](std::size_t n) { return pty.Receive(n); },
            [&pty] { pty.Send(std::string(1, static_cast<char>(kAutomationACK))); },
            [&queue] { queue.StartAlarmSave(); }};
  }

 private:
  static CentralStationTiming Untimed() {
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;  // no tick: no poll, no port countdown, no periodic save
    return timing;
  }

  dbtest::QuietStationSetting setting_;
  platform::SharedOwner<CentralStation> station_;
};

// The row's update waits for the hold; meanwhile the automation goes on:
// the next alarm's line comes at once and is acknowledged, and the
// acknowledged record waits in the queue, delivered, its row not told yet.
// The hold's end lets the update through: the record is settled and leaves
// the queue.
void LinesGoOnWhileTheRowWaits(const dbtest::ClusterLogin& login, const dbtest::TestIdentity& id,
                               const Automation& out) {
  AlarmRecPtr rec = StoredDelayedAlarm(id);
  const DbId row = rec->sharedId;
  ASSERT_TRUE(row.IsSet());
  ASSERT_EQ(out.queue.AddShared(std::move(rec)), kAlarmQueued);
  ASSERT_EQ(out.read(kLine.size()), kLine);
  dbtest::OpenTransaction hold(login, "SELECT test_hold_shared_alarm" + RowArgument(row));
  ASSERT_TRUE(hold.Ran());
  out.ack();
  ASSERT_TRUE(WaitUntil([&] {
    const auto rows = dbtest::QueryRows(login, "SELECT test_shared_alarm_waited" + RowArgument(row));
    return !rows.empty() && rows[0][0] == "1";
  })) << "the row's update waits for the database";

  ASSERT_EQ(out.queue.AddShared(NextAlarm()), kAlarmQueued);
  EXPECT_EQ(out.read(kNextLine.size()), kNextLine) << "the next line waits for the row's update";
  out.ack();
  const std::optional<AlarmRec> marked = Queued(out.queue, row);
  ASSERT_TRUE(marked.has_value());
  EXPECT_EQ(marked->flags & (kDone | kAlarmPending), kDone) << "delivered from the ACK on";
  EXPECT_EQ(marked->flags & kSettled, 0) << "its row does not have the ACK yet";

  hold.End();
  EXPECT_TRUE(WaitUntil([&] { return !Queued(out.queue, row).has_value(); }))
      << "settled and removed once its row has the ACK";
  EXPECT_TRUE(RowHasTheAck(id));
}

// The row's update fails (its call cut, as on a kept connection the server
// closed): the record stays queued, delivered but not settled, and the
// failed run ends rather than trying again in a loop. A later run, once the
// database takes the call, updates the row and only then settles the
// record, which leaves the queue.
void FailedRowUpdateIsTriedAgain(const dbtest::RelayDataSource& source,
                                 const dbtest::TestIdentity& id, const Automation& out,
                                 const std::function<int()>& runsEnded) {
  AlarmRecPtr rec = StoredDelayedAlarm(id);
  const DbId row = rec->sharedId;
  ASSERT_TRUE(row.IsSet());
  ASSERT_EQ(out.queue.AddShared(std::move(rec)), kAlarmQueued);
  ASSERT_EQ(out.read(kLine.size()), kLine);
  source.Relay()->CutCallsOf("sp_UpdateSharedMessageStatus");
  const int before = runsEnded ? runsEnded() : 0;
  out.ack();
  if (runsEnded) {
    ASSERT_TRUE(WaitUntil([&] { return runsEnded() > before; })) << "the save run ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(runsEnded(), before + 1) << "no run of its own tries the row again at once";
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::optional<AlarmRec> waiting = Queued(out.queue, row);
  ASSERT_TRUE(waiting.has_value()) << "kept in the queue while its row does not have the ACK";
  EXPECT_EQ(waiting->flags & (kDone | kAlarmPending), kDone);
  EXPECT_EQ(waiting->flags & kSettled, 0) << "settled although its row's update failed";

  source.Relay()->CutCallsOf("");
  EXPECT_FALSE(RowHasTheAck(id));
  EXPECT_TRUE(WaitUntil([&] {
    out.saveAgain();
    return !Queued(out.queue, row).has_value();
  })) << "a later run updates the row and settles the record";
  EXPECT_TRUE(RowHasTheAck(id));
}

class SharedAlarmAckDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    login_ = dbtest::TestCluster();
    if (!dbtest::ClusterProblem(login_).empty()) return;
    dbtest::UseCluster(login_);
    ConfigFile::SetIniFile("ZarnPC.ini");
    id_ = dbtest::NextIdentity(login_);
  }
  void TearDown() override { PData::DeleteQueryMaker(); }

  dbtest::ClusterLogin login_;
  testsupport::TempHome home_;
  dbtest::TestIdentity id_;
};

TEST_F(SharedAlarmAckDbTest, TcpAutomationLinesGoOnWhileTheRowsUpdateWaits) {
  REQUIRE_TEST_CLUSTER(login_);
  TcpAutomation automation;
  LinesGoOnWhileTheRowWaits(login_, id_, automation.Output());
}

TEST_F(SharedAlarmAckDbTest, SerialAutomationLinesGoOnWhileTheRowsUpdateWaits) {
  REQUIRE_TEST_CLUSTER(login_);
  SerialAutomation automation(home_);
  LinesGoOnWhileTheRowWaits(login_, id_, automation.Output());
}

TEST_F(SharedAlarmAckDbTest, TcpAutomationAckOfAFailedRowUpdateIsTriedAgain) {
  REQUIRE_TEST_CLUSTER(login_);
  const dbtest::RelayDataSource source("ZarnPCTestCutSharedAckTcp", login_, home_);
  ASSERT_NE(source.Relay(), nullptr);
  dbtest::UseCluster(source.Login());
  PData::DeleteQueryMaker();  // the next call connects through the relay
  TcpAutomation automation;
  FailedRowUpdateIsTriedAgain(source, id_, automation.Output(),
                              [&] { return automation.SaveRunsEnded(); });
}

TEST_F(SharedAlarmAckDbTest, SerialAutomationAckOfAFailedRowUpdateIsTriedAgain) {
  REQUIRE_TEST_CLUSTER(login_);
  const dbtest::RelayDataSource source("ZarnPCTestCutSharedAckSerial", login_, home_);
  ASSERT_NE(source.Relay(), nullptr);
  dbtest::UseCluster(source.Login());
  PData::DeleteQueryMaker();
  SerialAutomation automation(home_);
  FailedRowUpdateIsTriedAgain(source, id_, automation.Output(), nullptr);
}

}  // namespace
