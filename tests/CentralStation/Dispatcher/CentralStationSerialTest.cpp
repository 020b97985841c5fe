// The dispatcher with the serial automation output, the test playing the
// automation at the master end of a pseudo-terminal. Ticks are driven by
// the test; the acknowledgement time-out runs on a manual clock that the
// test moves.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "CentralStation/Codec/CommunicatorBodies.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Dispatcher/DelayedAlarms.h"
#include "CentralStation/Dispatcher/StationHooks.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/DispatcherProbe.h"
#include "CentralStation/Health/SystemTester.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "data/AlarmHistoryRow.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "platform/SteadyClock.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempHome.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

namespace {

using testsupport::WaitUntil;

constexpr char kPoll[] = "\n00 OKAY @\r";
constexpr std::uint16_t kCity = 0x12, kCsid = 0x345, kAccount = 0x6789;
constexpr int kAckTimeoutMs = 20;

class CentralStationSerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunMode = 0;  // the service: no fail to manual
    trace_.SetWindow(true, &traceLines_);
    ConfigFile::SetIniFile("ZarnPC.ini");
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSBAUD_=9600\r\n"
                           "OVLCSRECEIVEMODE_=0\r\n");
    pty_.LinkAsComPort(1);
    // The testers test only when a test forces them: until then the
    // database counts as up and the system as well.
    PData::UseTesterTiming({600000, 600000, 1, 50, 50}, {600000, 600000, 1, 3, 3});
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    timing.ackTimeoutMs = kAckTimeoutMs;
    station_ = CentralStation::Make(timing, platform::SystemClock(), steadyClock_);
  }
  void TearDown() override {
    station_.reset();
    PData::UseTesterTiming(kDataTesterTiming, kSystemTesterTiming);
    PData::UseDatabaseTestTarget(nullptr);
    trace_.SetWindow(false, nullptr);
  }

  // How many queued records carry `event`.
  int Raised(const EventCode& event) {
    AlarmQueueLock lock(station_->Queue());
    int raised = 0;
    for (const AlarmRecPtr& rec : lock.Records()) {
      if (std::memcmp(rec->body + 18, event.data(), 5) == 0) ++raised;
    }
    return raised;
  }

  // One tick, returning once the dispatcher has handled it.
  void Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      const std::uint64_t before = station_->GetTickCount();
      station_->TickTimerCallback();
      ASSERT_TRUE(WaitUntil([&] { return station_->GetTickCount() > before; }));
    }
  }

  // Ends the pending alarm's ACK wait by time: moves the clock by the
  // time-out once the ACK timer waits on it.
  void ExpireAck() {
    ASSERT_TRUE(WaitUntil([&] { return steadyClock_.Waiting() > 0; }));
    steadyClock_.Advance(std::chrono::milliseconds(kAckTimeoutMs));
  }

  // Queues an event alarm and returns the line the automation should see.
  std::string QueueAlarm() {
    EXPECT_EQ(GenEventAlarm(kEventAutomationTest, kAccount, kCity, kCsid, nullptr,
                            kFlagsCommunicatorAlarm, 1, 2),
              kAlarmQueued);
    return NewestLine();
  }

  // The line the automation should see for the newest queued record.
  std::string NewestLine() {
    AlarmQueueLock lock(station_->Queue());
    return "\n" + std::string(lock.Records().back()->automationText) + "\r";
  }

  std::uint16_t FlagsOf(std::size_t index) {
    AlarmQueueLock lock(station_->Queue());
    return lock.Records().at(index)->flags;
  }

  testsupport::TempHome home_;
  clsTrace trace_;
  testsupport::TraceLines traceLines_;
  testsupport::PseudoTerminal pty_;
  testsupport::EngineGlobalsGuard globals_;
  platform::ManualSteadyClock steadyClock_;  // outlives the station
  platform::SharedOwner<CentralStation> station_;
};

// The listeners' hooks answer with the dispatcher's identity: its receiver
// and group numbers, and only its own city and CSID are accepted.
TEST_F(CentralStationSerialTest, ListenerHooksCarryTheIdentityAndCheckCityAndCSID) {
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSRECEIVEMODE_=0\r\n"
                         "OVLPCITY_=0012\r\nOVLPCS_=0345\r\nRECEIVER_NUMBER_=12\r\n"
                         "GROUP_NUMBER_=345\r\nOVLCSVPN_=0\r\n");
  station_->LoadConfig();
  const PCSDispatcherHooks hooks = MakeDispatcherHooks(*station_);
  ASSERT_TRUE(hooks.identity && hooks.acceptCityCSID);
  EXPECT_EQ(hooks.identity().receiverNumber, 12);
  EXPECT_EQ(hooks.identity().groupNumber, 345);
  EXPECT_TRUE(hooks.acceptCityCSID(kCity, kCsid));
  EXPECT_FALSE(hooks.acceptCityCSID(0x13, 0x99));
  EXPECT_FALSE(hooks.acceptCityCSID(kCity, kCsid + 1));
}

}  // namespace

TEST_F(CentralStationSerialTest, AlarmGoesOutAsOneLineAndItsAckMarksItDelivered) {
  ASSERT_EQ(station_->Sending().GetPortStatus(), kPortOpened);
  const std::string line = QueueAlarm();
  ASSERT_GT(line.size(), 2u);
  EXPECT_EQ(pty_.Receive(line.size()), line);
  ASSERT_TRUE(WaitUntil([&] { return station_->Queue().IsPending(); }));
  EXPECT_NE(FlagsOf(0) & kAlarmPending, 0);

  pty_.Send("\x06");
  ASSERT_TRUE(WaitUntil([&] { return (FlagsOf(0) & kAlarmDelivered) != 0; }));
  const std::uint16_t flags = FlagsOf(0);
  EXPECT_EQ(flags & (kAlarmDelivered | kAlarmAcknowledged), kAlarmDelivered | kAlarmAcknowledged);
  EXPECT_EQ(flags & kAlarmPending, 0);
  EXPECT_FALSE(station_->Queue().IsPending());
  EXPECT_EQ(station_->Sending().GetPortStatus(), kPortAlive);
}

// Counts the new-alarm notifications the host gets.
class NewAlarmHost final : public HostNotification {
 public:
  void OnNewAlarm() override { ++alarms; }
  void OnRegisterResult(int) override {}
  void OnMasText(std::string) override {}
  void OnConfigRefresh(int) override {}
  void OnDataReady(int) override {}
  void OnRestartFailed(int) override {}
  std::atomic<int> alarms{0};
};

// Each new alarm the dispatcher handles is told to the host, which the
// desktop program's window shows.
TEST_F(CentralStationSerialTest, NewAlarmIsToldToTheHost) {
  NewAlarmHost host;
  SetHostNotification(&host);
  QueueAlarm();
  EXPECT_TRUE(WaitUntil([&] { return host.alarms.load() >= 1; }));
  SetHostNotification(nullptr);
}

// Alarms go out one at a time: the second follows the first's ACK.
TEST_F(CentralStationSerialTest, NextAlarmWaitsForTheAckOfThePendingOne) {
  const std::string first = QueueAlarm();
  std::string second = QueueAlarm();
  second[second.size() - 2] = '!';  // the same event: told apart by its last character
  {
    AlarmQueueLock lock(station_->Queue());
    lock.Records().back()->automationText[std::strlen(lock.Records().back()->automationText) - 1] =
        '!';
  }
  EXPECT_EQ(pty_.Receive(first.size()), first);
  pty_.Send("\x06");
  // Before the second line only resends of the first can have gone out.
  std::string stream;
  ASSERT_TRUE(WaitUntil([&] {
    stream += pty_.Receive(1, 10);
    return stream.find(second) != std::string::npos;
  }));
  const std::string before = stream.substr(0, stream.find(second));
  EXPECT_EQ(before.size() % first.size(), 0u);
  for (std::size_t at = 0; at < before.size(); at += first.size()) {
    EXPECT_EQ(before.substr(at, first.size()), first);
  }
}

// A communicator's alarm, sequence `sequence`, as the listener queues it:
// its reply waits on the ticket.
AlarmRecPtr CommunicatorAlarm(std::uint16_t sequence) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = kFlagsCommunicatorAlarm;
  SetBodyWord(*rec, kBodyCityOffset, kCity);
  SetBodyWord(*rec, kBodyCSIDOffset, kCsid);
  SetBodyWord(*rec, kBodyAccountOffset, kAccount);
  SetBodyWord(*rec, kBodySequenceOffset, sequence);
  SetBodyWord(*rec, kAlarmPanelIds, kCity);
  SetBodyWord(*rec, kAlarmPanelIds + 2, kCsid);
  SetBodyWord(*rec, kAlarmPanelIds + 4, kAccount);
  std::copy(kEventAutomationTest.begin(), kEventAutomationTest.end(), rec->body + kAlarmEventCode);
  rec->messageType = kRecTypeAlarm;
  return rec;
}

// An alarm the journal cannot keep gets no acknowledgement, so its
// communicator sends it again: the first is never sent to the automation
// nor left queued for the save, a repeat of it is not taken for a
// duplicate while it waits for the journal, and the repeat, once kept,
// goes out once.
TEST_F(CentralStationSerialTest, AlarmTheJournalCannotKeepIsNeverSentAndItsRepeatIsSentOnce) {
  const std::string journal = home_.Home() + kAlarmJournalName;
  JournalTicket firstKept;  // what a repeat's reply waits for
  auto duplicate = [&] {
    return station_->Delayed().CheckDuplicateAlarm(kCity, kCsid, kAccount, 5, kRecTypeAlarm,
                                                   firstKept);
  };
  {
    testsupport::FileSizeLimit full(std::filesystem::file_size(journal));
    JournalTicket ticket;
    ASSERT_EQ(AddToAlarmQueue(CommunicatorAlarm(5), &ticket), kAlarmQueued);
    EXPECT_EQ(duplicate(), DuplicateCheck::kDuplicateNotKeptYet);
    EXPECT_FALSE(ticket.Wait());
    EXPECT_FALSE(firstKept.Wait()) << "the repeat is not told either";
  }
  EXPECT_EQ(station_->Queue().Count(), 0u) << "nothing left to send or store";
  EXPECT_EQ(duplicate(), DuplicateCheck::kNothingQueued);
  EXPECT_EQ(pty_.Receive(1, 300), "") << "no line went out";

  station_->Queue().RetryJournal();  // as the tick does
  ASSERT_TRUE(WaitUntil([&] { return station_->Queue().JournalReady(); }));
  JournalTicket ticket;
  ASSERT_EQ(AddToAlarmQueue(CommunicatorAlarm(5), &ticket), kAlarmQueued);
  ASSERT_TRUE(ticket.Wait());
  EXPECT_EQ(duplicate(), DuplicateCheck::kDuplicate);
  ASSERT_EQ(station_->Queue().Count(), 1u);
  const std::string line = NewestLine();
  EXPECT_EQ(pty_.Receive(line.size()), line);
  pty_.Send("\x06");
  ASSERT_TRUE(WaitUntil([&] { return (FlagsOf(0) & kAlarmDelivered) != 0; }));
  EXPECT_EQ(pty_.Receive(1, 300), "") << "sent once";
}

// Fifteen resends; the sixteenth time-out fails the port, and the alarm
// stays queued until the automation is back.
TEST_F(CentralStationSerialTest, SixteenthTimeOutFailsThePortAndKeepsTheAlarm) {
  const std::string line = QueueAlarm();
  for (int i = 0; i < kSerialSendAttempts; ++i) {
    ASSERT_EQ(pty_.Receive(line.size()), line) << "send " << i + 1;
    EXPECT_NE(station_->Sending().GetPortStatus(), kPortFailed) << "send " << i + 1;
    ExpireAck();
  }
  ASSERT_TRUE(WaitUntil([&] { return station_->Sending().GetPortStatus() == kPortFailed; }));
  EXPECT_EQ(pty_.Receive(1, 200), "");
  EXPECT_FALSE(station_->Queue().IsPending());
  ASSERT_EQ(station_->Queue().Count(), 1u);
  EXPECT_EQ(FlagsOf(0) & kAlarmDelivered, 0);

  // The first ACK restores the port and sends the alarm again.
  pty_.Send("\x06");
  EXPECT_EQ(pty_.Receive(line.size()), line);
  EXPECT_EQ(station_->Sending().GetPortStatus(), kPortAlive);
}

// After opening, the first tick starts the poll; with no answer the port
// fails on the sixteenth tick. A poll request is answered with the poll.
TEST_F(CentralStationSerialTest, TicksPollTheSilentPortUntilItFails) {
  Tick();
  EXPECT_EQ(station_->Sending().GetPortStatus(), kPortOpened - 1);
  EXPECT_EQ(pty_.Receive(sizeof kPoll - 1), kPoll);
  Tick(kPortOpened - 2);
  EXPECT_EQ(station_->Sending().GetPortStatus(), 1);
  Tick();
  EXPECT_EQ(station_->Sending().GetPortStatus(), kPortFailed);

  pty_.Receive(1000, 100);
  pty_.Send("S");
  EXPECT_EQ(pty_.Receive(sizeof kPoll - 1), kPoll);
  ASSERT_TRUE(WaitUntil([&] { return station_->Sending().GetPortStatus() == kPortAlive; }));
  // Alive again: no poll until the status has run down below 16.
  Tick(kPortAlive - kPortOpened);
  EXPECT_EQ(pty_.Receive(1, 100), "");
  Tick();
  EXPECT_EQ(pty_.Receive(sizeof kPoll - 1), kPoll);
}

// Only the network service's records that the service took back as failed
// leave the queue (SessionRoadTest); a local record is kept whatever its
// body holds, and without a session to take it back a service record stays
// as it was, for the automation.
TEST_F(CentralStationSerialTest, FailPendingAlarmsKeepsLocalRecordsAndServiceRecordsWithoutASession) {
  station_->Stop();  // nothing else touches the queue
  {
    AlarmQueueLock lock(station_->Queue());
    AlarmRecPtr local = MakeAlarmRec();
    local->flags = kFlagsCommunicatorAlarm;
    local->body[kAlarmResultByte] = 1;
    AlarmRecPtr service = MakeAlarmRec();
    service->flags = kFlagsSessionAlarm;
    SetBodyWord(*service, kBodyTypeOffset, kBodyServiceAlarm);
    lock.Records().push_back(std::move(local));
    lock.Records().push_back(std::move(service));
  }
  station_->Sending().FailPendingAlarms(false);
  ASSERT_EQ(station_->Queue().Count(), 2u);
  EXPECT_EQ(FlagsOf(0), kFlagsCommunicatorAlarm);
  EXPECT_EQ(FlagsOf(1), kFlagsSessionAlarm);
  {
    AlarmQueueLock lock(station_->Queue());
    const AlarmRec& service = *lock.Records().at(1);
    EXPECT_EQ(BodyWord(service, kBodyTypeOffset), kBodyServiceAlarm);
    EXPECT_EQ(service.body[kAlarmResultByte], 0);
  }
  EXPECT_EQ(station_->Session().GetCSNetIPState(), kNetIPBlocked);
}

// The fifth tick makes the database tester, which reports the database up
// until its first test; without a database that test fails, and the next
// database tick raises E961 once, not again.
TEST_F(CentralStationSerialTest, LostDatabaseRaisesOneEventAlarm) {
  Tick(5);
  EXPECT_TRUE(station_->Health().IsDatabaseUp());
  ASSERT_NE(gpDataTester.Get(), nullptr);
  gpDataTester->ForceTest();
  ASSERT_TRUE(WaitUntil([] { return gpDataTester->GetTestsDone() >= 1; }));
  Tick(5);
  EXPECT_FALSE(station_->Health().IsDatabaseUp());
  Tick(2);
  EXPECT_EQ(Raised(kEventDatabaseLost), 1);
  EXPECT_FALSE(station_->CSReady());
}

// A database tester's target that answers while `up` is set.
class SwitchedTestTarget final : public DatabaseTestTarget {
 public:
  explicit SwitchedTestTarget(const std::atomic<bool>& up) : up_(up) {}
  bool TestConnect2(int& mirror) override {
    mirror = 0;
    return up_.load();
  }
  std::string LastFailure() const override { return up_.load() ? "" : "08001: refused"; }

 private:
  const std::atomic<bool>& up_;
};

// A database found back is used at once: the station is ready as soon as
// the database tester's test passes, before the tick that reads it for its
// restore event (and that tick raises R961 once).
TEST_F(CentralStationSerialTest, DatabaseFoundBackIsReadyBeforeTheNextTick) {
  std::atomic<bool> up{false};
  PData::UseDatabaseTestTarget([&up] { return std::make_shared<SwitchedTestTarget>(up); });
  Tick(5);
  ASSERT_NE(gpDataTester.Get(), nullptr);
  gpDataTester->ForceTest();
  ASSERT_TRUE(WaitUntil([] { return gpDataTester->GetTestsDone() >= 1; }));
  Tick(5);  // the next database tick
  EXPECT_EQ(Raised(kEventDatabaseLost), 1);
  EXPECT_FALSE(station_->CSReady());

  up = true;
  gpDataTester->ForceTest();
  ASSERT_TRUE(WaitUntil([] { return gpDataTester->GetTestsDone() >= 2; }));
  EXPECT_TRUE(station_->Health().IsDatabaseUp());
  EXPECT_TRUE(station_->CSReady());
  EXPECT_EQ(Raised(kEventDatabaseRestored), 0) << "raised by the tick";
  Tick(1);  // every tick while the database was down
  EXPECT_EQ(Raised(kEventDatabaseRestored), 1);
  EXPECT_EQ(Raised(kEventDatabaseLost), 1);
}

// The alarm-save pass, and the database test with it, runs every
// "ALARMSAVE_PERIOD_" seconds, taken in whole ticks of 2 s: the first
// database test (which makes the tester) comes on the fifth tick by
// default and for a value out of range.
TEST_F(CentralStationSerialTest, SavePeriodSetsTheTicksToTheSavePass) {
  struct Case {
    const char* setting;
    int ticks;
  };
  for (const Case& c : {Case{"", 5}, Case{"ALARMSAVE_PERIOD_=2\r\n", 1},
                        Case{"ALARMSAVE_PERIOD_=3\r\n", 2}, Case{"ALARMSAVE_PERIOD_=0\r\n", 5}}) {
    SCOPED_TRACE(c.setting);
    station_.reset();
    testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                           std::string("[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\n"
                                       "OVLCSRECEIVEMODE_=0\r\n") + c.setting);
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing);
    Tick(c.ticks - 1);
    EXPECT_EQ(gpDataTester.Get(), nullptr);
    Tick();
    EXPECT_NE(gpDataTester.Get(), nullptr);
  }
}

// A whole batch of finished alarms waiting to be saved is saved on the next
// tick, not left for the save period (five ticks here): after a start, the
// journal's records and a supervision pass's burst of event alarms would
// otherwise fill the queue up to its save backlog, where every
// communicator is refused, before the period's first run.
TEST_F(CentralStationSerialTest, WholeBatchWaitingToBeSavedIsSavedOnTheNextTick) {
  station_.reset();
  // No history kept: the pass needs no database.
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nOVLCSFORMAT_=2\r\nOVLCOMMPORT_=1\r\nOVLCSRECEIVEMODE_=0\r\n"
                         "ALARMHISTORY_SAVE_=2\r\n");
  CentralStationTiming timing;
  timing.tickPeriodMs = 0;
  station_ = CentralStation::Make(timing, platform::SystemClock(), steadyClock_);
  for (std::size_t i = 0; i < kAlarmHistoryBatchSize; ++i) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = kAlarmRemoveMask;  // the automation is done with it
    ASSERT_EQ(AddToAlarmQueue(std::move(rec)), kAlarmQueued);
  }
  Tick();
  EXPECT_TRUE(WaitUntil([&] { return station_->Queue().Count() == 0; }));
}

// A station whose journal cannot be made (a full program folder at start)
// takes no communicator; the tick tries the journal again, and once it is
// made the journal no longer holds the station back.
TEST_F(CentralStationSerialTest, NoCommunicatorIsTakenWhileTheJournalCannotBeWritten) {
  station_.reset();
  {
    testsupport::FileSizeLimit full(4);
    CentralStationTiming timing;
    timing.tickPeriodMs = 0;
    station_ = CentralStation::Make(timing);
    EXPECT_FALSE(station_->CSReady());
    EXPECT_EQ(traceLines_.Count("CenSta: CSReady failed, Alarm Journal not ready"), 1);
    Tick();
    EXPECT_FALSE(station_->Queue().JournalReady());
  }
  Tick();
  EXPECT_TRUE(station_->Queue().JournalReady());
  station_->CSReady();
  EXPECT_EQ(traceLines_.Count("CenSta: CSReady failed, Alarm Journal not ready"), 1);
}

// Every tick reads the system tester, made by the first one: a failed run
// (here the disk test: a link in the file's place) raises the Master/Host
// alarm once, the next passing run its restore once. The dispatcher is
// read through a probe whose counter always moves.
TEST_F(CentralStationSerialTest, SystemTestOnEveryTickRaisesMasterHostAlarmAndRestore) {
  std::atomic<int> loops{0};
  SetDispatcherProbe(DispatcherProbe{[&] { return ++loops; }, [] { return 0; }});
  const std::string file = home_.Home() + kSysTestFileName;
  ASSERT_EQ(::symlink((home_.Home() + "elsewhere").c_str(), file.c_str()), 0);
  EXPECT_FALSE(PData::CurrentSystemStatus().has_value()) << "no tester before the first tick";
  Tick();
  ASSERT_NE(gpSystemTester.Get(), nullptr);
  EXPECT_EQ(PData::CurrentSystemStatus(), 0);
  EXPECT_GE(traceLines_.Count("CenSta: System Test OK"), 1);

  auto run = [&](int runs) {
    gpSystemTester->ForceTest();
    ASSERT_TRUE(WaitUntil([&] { return gpSystemTester->GetRunsDone() >= runs; }));
  };
  run(1);
  EXPECT_EQ(PData::CurrentSystemStatus(), kSysDiskFailed);
  Tick(2);
  EXPECT_GE(traceLines_.Count("CenSta: System Test Fail 4"), 2);
  EXPECT_EQ(Raised(kEventMasterHostAlarm), 1);
  EXPECT_EQ(Raised(kEventMasterHostRestore), 0);

  ASSERT_EQ(::unlink(file.c_str()), 0);
  run(2);
  Tick(2);
  EXPECT_EQ(Raised(kEventMasterHostAlarm), 1);
  EXPECT_EQ(Raised(kEventMasterHostRestore), 1);
  ClearDispatcherProbe();  // before `loops` goes
}

// Stopping with an alarm out at the automation and more queued ends the
// dispatcher and every pass, and loses nothing: the records stay queued and
// go out again after a start (also under ThreadSanitizer).
TEST_F(CentralStationSerialTest, StopWithAlarmsPendingKeepsThemForTheNextStart) {
  const std::string first = QueueAlarm();
  QueueAlarm();
  QueueAlarm();
  EXPECT_EQ(pty_.Receive(first.size()), first);
  ASSERT_TRUE(WaitUntil([&] { return station_->Queue().IsPending(); }));
  station_->Stop();
  EXPECT_FALSE(station_->IsStarted());
  EXPECT_EQ(station_->Queue().Count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(FlagsOf(i) & kAlarmDelivered, 0) << i;

  pty_.Receive(1000, 50);
  station_->Start(true);
  pty_.Send("\x06");  // the reopened port comes alive and the alarms follow
  std::string stream;
  EXPECT_TRUE(WaitUntil([&] {
    stream += pty_.Receive(1, 10);
    return stream.find(first) != std::string::npos;
  }));
}

namespace {

// A subscriber deleted on the console raises its Comm Fail, one enabled
// again its restore, under the subscriber's own account, city, CSID and
// MAC; a record whose account or MAC text is not hex raises nothing.
TEST_F(CentralStationSerialTest, SubscriberStatusChangeRaisesCommFailOrItsRestore) {
  struct Case {
    const char* account;
    const char* mac;
    std::uint32_t flag;
    bool raised;
    const EventCode* event;
  };
  const Case cases[] = {
      {"01A2", "02a4e7123456", 1, true, &kEventCommFail},
      {"01A2", "02a4e7123456", 0, true, &kEventCommFailRestore},
      {"01G2", "02a4e7123456", 1, false, nullptr},
      {"01A2", "02a4e71234zz", 1, false, nullptr},
  };
  for (const Case& c : cases) {
    SubscriberStatusChangeRec rec{};
    std::memcpy(rec.account, c.account, 5);
    std::memcpy(rec.mac, c.mac, 13);
    rec.city = 0x0A;
    rec.csid = 0x0123;
    rec.flag = c.flag;
    std::size_t before = 0;
    {
      AlarmQueueLock lock(station_->Queue());
      before = lock.Records().size();
    }
    EXPECT_EQ(station_->GenSubscriberEventAlarm(rec), c.raised) << c.account << " " << c.mac;
    AlarmQueueLock lock(station_->Queue());
    ASSERT_EQ(lock.Records().size(), before + (c.raised ? 1 : 0));
    if (!c.raised) continue;
    const AlarmRec& alarm = *lock.Records().back();
    EXPECT_EQ(std::memcmp(alarm.body + 18, c.event->data(), 5), 0);
    EXPECT_STREQ(alarm.macText, "02a4e7123456");
    const std::uint8_t identity[6] = {0x00, 0x0A, 0x01, 0x23, 0x01, 0xA2};
    EXPECT_EQ(std::memcmp(alarm.body + 12, identity, 6), 0);
  }
}

}  // namespace
