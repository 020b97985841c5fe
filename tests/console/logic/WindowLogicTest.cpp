/*
 * Tests the console window's pure helpers and the threading of its alarm-queue copies. The title,
 * grid-row, waiting-alarm, history-gate, memo, splash-clock and language-file tests each feed
 * fixed inputs and compare outputs. The host-notification test registers a recording host and
 * checks that calls reach it only while it is registered. The queue-copy tests use a second thread
 * that either holds the queue lock or keeps adding records. They check that the window's copies
 * skip a busy queue instead of waiting, and still see every record once the producer is done.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CentralStation/Alarms/AlarmRec.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CentralStation/Receiver/HostNotification.h"
#include "console/AlarmRows.h"
#include "console/LanguageFiles.h"
#include "console/SplashClock.h"
#include "console/WindowTitle.h"
#include "tests/support/EngineGlobalsGuard.h"

namespace {

// A title is the product name, two spaces, a number built from city, csid and account, then role
// words. Enterprise 0 gives the dashed 12-34-0056. Enterprise 2 with the city's top bit set runs
// the digits together; without that bit, the account alone is zero-padded to 0000000056. Without a
// link the number becomes -- or 000000. Direct mode 1 widens the csid to three digits (034).
TEST(WindowTitleTest, PiecesByModeRoleAndLink) {
  struct Case {
    int enterprise, direct;
    bool supervisor, monitor, link;
    std::uint16_t city;
    const char16_t* title;
  };
  const Case cases[] = {
      {0, 0, false, false, true, 0x12, u"ZarnPC  12-34-0056"},
      {0, 0, false, false, false, 0x12, u"ZarnPC  --"},
      {1, 0, false, true, true, 0x12, u"ZarnPC  12-34-0056 Enterprise Monitor"},
      {2, 0, true, false, true, 0x8012, u"ZarnPC Beta  12340056 Ten Digit Supv."},
      {2, 0, false, false, true, 0x0012, u"ZarnPC Beta  0000000056 Ten Digit"},
      {2, 0, false, false, false, 0x8012, u"ZarnPC Beta  000000 Ten Digit"},
      {0, 1, true, false, true, 0x12, u"ZarnPC GSM  12-034-0056 Supervisor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(c.title)));
    TitleInputs in;
    in.product = u"ZarnPC";
    in.enterpriseMode = c.enterprise;
    in.directMode = c.direct;
    in.supervisor = c.supervisor;
    in.monitor = c.monitor;
    in.hasLink = c.link;
    in.city = c.city;
    in.csid = 0x34;
    in.account = 0x56;
    EXPECT_EQ(BuildWindowTitle(in), c.title);
  }
  // Empty inputs fall back to a default product name, checked here by its first seven characters.
  EXPECT_EQ(BuildWindowTitle(TitleInputs{}).substr(0, 7), u"Zarn-PC");
}

// A record with every grid field set. The six localTime bytes come out as 09:05:07 12/15/26, and
// the answer's leading 0x06 shows as a dot before OK.
AlarmRec Record() {
  AlarmRec rec{};
  std::snprintf(rec.macText, sizeof rec.macText, "0011223344ff");
  rec.body[13] = 0x12;
  rec.body[14] = 0x03;
  rec.body[15] = 0x45;
  rec.body[16] = 0xAB;
  rec.body[17] = 0x0C;
  const std::uint8_t time[6] = {26, 12, 15, 9, 5, 7};
  std::copy(time, time + 6, rec.localTime);
  std::snprintf(rec.peerIP, sizeof rec.peerIP, "192.168.1.20");
  rec.peerPort = 5001;
  std::snprintf(rec.automationText, sizeof rec.automationText, "5012 18 1131 01 015");
  rec.automationPort = 8080;
  rec.automationAnswer[0] = 0x06;
  rec.automationAnswer[1] = 'O';
  rec.automationAnswer[2] = 'K';
  return rec;
}

// Body bytes 13 to 15 (0x12, 0x03, 0x45) give 12345: both digits of the first byte, the low digit
// of the second and both digits of the third. Bytes 16 and 17 print as hex, AB0C.
TEST(AlarmRowsTest, ConnectionsGridRowFormats) {
  const AlarmCommRow row = MakeAlarmCommRow(Record());
  const AlarmCommRow expected = {"0011223344ff", "", "", "12345", "AB0C", "09:05:07 12/15/26",
                                 "192.168.1.20", "5001", "OK", "5012 18 1131 01 015", "8080", ".OK"};
  EXPECT_EQ(row, expected);

  struct Case {
    int state;
    const char* status;
    StatusShade shade;
  };
  const Case states[] = {{0, "OK", StatusShade::kGreen},           {1, "New Alarm", StatusShade::kSilver},
                         {2, "Attempting...", StatusShade::kSilver}, {-1, "Failed - Device", StatusShade::kSilver},
                         {-2, "Failed - MAS", StatusShade::kSilver}, {-3, "", StatusShade::kSilver}};
  // Only state 0 is shaded green, and state -3 has no status text.
  for (const Case& c : states) {
    AlarmRec rec = Record();
    rec.automationState = c.state;
    EXPECT_EQ(MakeAlarmCommRow(rec)[kAlarmCommStatusColumn], c.status);
    EXPECT_EQ(StatusShadeFor(c.state), c.shade);
  }

  // Never sent: port empty, automation port "0", no response; a byte that
  // is not BCD still gives five characters.
  AlarmRec unsent = Record();
  unsent.peerPort = 0;
  unsent.automationPort = 0;
  unsent.body[13] = 0x1A;
  unsent.body[15] = 0xFF;
  const AlarmCommRow other = MakeAlarmCommRow(unsent);
  EXPECT_EQ(other[7], "");
  EXPECT_EQ(other[10], "0");
  EXPECT_EQ(other[11], "");
  EXPECT_EQ(other[3], "1A3FF");
}

// A queued record with the given flags and shared id, which defaults to none.
AlarmRecPtr Queued(std::uint16_t flags, DbId sharedId = DbId::None()) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = flags;
  rec->sharedId = sharedId;
  return rec;
}

// The guard restores engine globals such as DirectMode when the test ends. FirstWaitingAlarm
// returns the index of the first record that is neither acknowledged nor a delayed alarm still
// lacking kAlarmDue, or -1 if there is none. Marking record 1 due moves the answer from 2 to 1.
TEST(AlarmRowsTest, WaitingAlarmSkipsAcknowledgedAndUndueDelayedRecords) {
  testsupport::EngineGlobalsGuard guard;
  DirectMode = 1;
  std::vector<AlarmRecPtr> records;
  records.push_back(Queued(kFlagsCommunicatorAlarm | kAlarmAcknowledged));
  records.push_back(Queued(kFlagsDelayedAlarm));  // delayed, not yet due
  EXPECT_EQ(FirstWaitingAlarm(records), -1);
  records.push_back(Queued(kFlagsCommunicatorAlarm));
  EXPECT_EQ(FirstWaitingAlarm(records), 2);
  records[1]->flags |= kAlarmDue;
  EXPECT_EQ(FirstWaitingAlarm(records), 1);
}

// MarkAlarmDisplayed sets acknowledged and delivered in both cases, and adds complete only when
// sharedId is not None. DbId(0.0) counts as a shared row.
TEST(AlarmRowsTest, DisplayNextMarksCompleteOnlyWithASharedRow) {
  AlarmRec local{};
  local.sharedId = DbId::None();
  MarkAlarmDisplayed(local);
  EXPECT_EQ(local.flags, kAlarmAcknowledged | kAlarmDelivered);
  AlarmRec shared{};
  shared.sharedId = DbId(0.0);
  MarkAlarmDisplayed(shared);
  EXPECT_EQ(shared.flags, kAlarmAcknowledged | kAlarmDelivered | kAlarmComplete);
}

// MayStart refuses when its argument is false. After Started, the next ten calls refuse and report
// Busy. The eleventh gives up the read and clears Busy, so a read that never finishes holds off
// the next start for eleven calls. Finished lets the next call start at once.
TEST(AlarmRowsTest, HistoryReadBusyRule) {
  AlarmHistoryGate gate;
  EXPECT_FALSE(gate.MayStart(false));
  ASSERT_TRUE(gate.MayStart(true));
  gate.Started();
  for (int call = 1; call <= 10; ++call) {
    EXPECT_FALSE(gate.MayStart(true)) << call;
    EXPECT_TRUE(gate.Busy()) << call;
  }
  EXPECT_FALSE(gate.MayStart(true));  // the 11th gives the read up
  EXPECT_FALSE(gate.Busy());
  EXPECT_TRUE(gate.MayStart(true));   // the 12th starts a new one
  gate.Started();
  gate.Finished();
  EXPECT_TRUE(gate.MayStart(true));
}

// The memo is trimmed only above 3000 lines, 500 lines at a time.
TEST(AlarmRowsTest, MemoDropsFiveHundredLinesAboveThreeThousand) {
  EXPECT_EQ(MemoLinesToDrop(3000), 0);
  EXPECT_EQ(MemoLinesToDrop(3001), 500);
}

// RequestClose returns false in both cases, so the close always happens on a later Tick. A request
// after tick 3 closes at tick 11, and a request after tick 12 closes at tick 21.
TEST(SplashClockTest, CloseTimes) {
  SplashClock early;
  for (int tick = 1; tick <= 3; ++tick) EXPECT_FALSE(early.Tick());
  EXPECT_FALSE(early.RequestClose());
  int closedAt = 0;
  for (int tick = 4; tick <= 30 && closedAt == 0; ++tick) {
    if (early.Tick()) closedAt = tick;
  }
  EXPECT_EQ(closedAt, 11);

  SplashClock late;
  for (int tick = 1; tick <= 12; ++tick) EXPECT_FALSE(late.Tick());
  EXPECT_FALSE(late.RequestClose());
  closedAt = 0;
  for (int tick = 13; tick <= 30 && closedAt == 0; ++tick) {
    if (late.Tick()) closedAt = tick;
  }
  EXPECT_EQ(closedAt, 21);
}

// The name needs the prefix of the first case and exactly four hex digits, in either case, before
// .txt. Three digits, five digits or a non-hex digit give nullopt, and so does another prefix.
TEST(LanguageFilesTest, FourHexDigitsNameALanguage) {
  EXPECT_EQ(LanguageIdFromFileName("PCZarnRes_0409.txt"), 0x0409);
  EXPECT_EQ(LanguageIdFromFileName("PCZarnRes_0c0a.txt"), 0x0C0A);
  EXPECT_EQ(LanguageIdFromFileName("PCZarnRes_409.txt"), std::nullopt);
  EXPECT_EQ(LanguageIdFromFileName("PCZarnRes_04G9.txt"), std::nullopt);
  EXPECT_EQ(LanguageIdFromFileName("PCZarnRes_04090.txt"), std::nullopt);
  EXPECT_EQ(LanguageIdFromFileName("Other_0409.txt"), std::nullopt);
}

// Records each notification as a string, so the test can compare the whole sequence in one check.
class RecordingHost final : public HostNotification {
 public:
  void OnNewAlarm() override { calls.push_back("alarm"); }
  void OnRegisterResult(int result) override { calls.push_back("register " + std::to_string(result)); }
  void OnMasText(std::string text) override { calls.push_back("mas " + text); }
  void OnConfigRefresh(int kind) override { calls.push_back("config " + std::to_string(kind)); }
  void OnDataReady(int kind) override { calls.push_back("data " + std::to_string(kind)); }
  void OnRestartFailed(int code) override { calls.push_back("restart " + std::to_string(code)); }
  std::vector<std::string> calls;
};

// The two kind constants appear in the expected list as 16386 and 16389. Calls made before any
// host is registered, and after it is reset to nullptr, leave no trace in host.calls.
TEST(HostNotificationTest, CallsReachTheRegisteredHostOnly) {
  NotifyHostNewAlarm();  // nobody registered: dropped
  RecordingHost host;
  SetHostNotification(&host);
  NotifyHostNewAlarm();
  NotifyHostRegisterResult(3);
  NotifyHostMasText("line");
  NotifyHostConfigRefresh(kConfigRefreshReload);
  NotifyHostDataReady(kDataReadyAlarmHistory);
  NotifyHostRestartFailed(2004);
  SetHostNotification(nullptr);
  NotifyHostNewAlarm();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"alarm", "register 3", "mas line", "config 16386",
                                                  "data 16389", "restart 2004"}));
}

}  // namespace

namespace {

// A waiting communicator alarm whose display text carries its number.
AlarmRecPtr Waiting(int n) {
  AlarmRecPtr rec = MakeAlarmRec();
  rec->flags = kFlagsCommunicatorAlarm;
  std::snprintf(rec->displayText, sizeof rec->displayText, "alarm %d", n);
  return rec;
}

// The window's copies take the queue lock only when it is free: a busy
// queue gives nothing (and keeps the grid's rows), never a wait.
TEST(AlarmQueueCopyTest, CopiesAreSkippedWhileTheQueueIsBusy) {
  AlarmQueue queue;
  queue.AddShared(Waiting(1));
  std::vector<AlarmCommCopy> rows;
  std::string display, description;
  bool busy = false;
  {
    // The holder takes AlarmQueueLock and keeps it until release is set. The main thread waits for
    // held, so the copies below are sure to meet a busy queue.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
      AlarmQueueLock lock(queue);
      held = true;
      while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(CopyAlarmCommRows(queue, rows));
    EXPECT_FALSE(CopyWaitingAlarm(queue, display, description, busy));
    // busy tells a copy that failed on the lock apart from one that found nothing; after the
    // display below, the copy fails with busy false.
    EXPECT_TRUE(busy);
    release = true;
    holder.join();
  }
  ASSERT_TRUE(CopyAlarmCommRows(queue, rows));
  EXPECT_EQ(rows.size(), 1u);
  ASSERT_TRUE(CopyWaitingAlarm(queue, display, description, busy));
  EXPECT_EQ(display, "alarm 1");
  // DisplayWaitingAlarm takes the one waiting record, so a second display finds nothing to show.
  ASSERT_TRUE(DisplayWaitingAlarm(queue));
  EXPECT_FALSE(CopyWaitingAlarm(queue, display, description, busy));
  EXPECT_FALSE(busy);
  EXPECT_FALSE(DisplayWaitingAlarm(queue));
}

// The engine adds records while the window copies them (run under the
// thread sanitizer).
TEST(AlarmQueueCopyTest, CopiesRunBesideTheEngineAddingRecords) {
  // The producer adds 300 records while the main thread copies. copied keeps the largest copy
  // seen, which cannot exceed 300, and the copy made after join must hold all 300.
  AlarmQueue queue;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < 300; ++i) queue.AddShared(Waiting(i));
    done = true;
  });
  std::vector<AlarmCommCopy> rows;
  std::string display, description;
  bool busy = false;
  std::size_t copied = 0;
  while (!done) {
    if (CopyAlarmCommRows(queue, rows)) copied = std::max(copied, rows.size());
    CopyWaitingAlarm(queue, display, description, busy);
    // A pause between copies, as the window's refreshes have: a reader that
    // takes the lock again at once can keep the producer from it for good.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  producer.join();
  ASSERT_TRUE(CopyAlarmCommRows(queue, rows));
  EXPECT_EQ(rows.size(), 300u);
  EXPECT_LE(copied, 300u);
}

}  // namespace
