#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CentralStation/Alarms/AlarmDisplay.h"
#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSHandler.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "foundation/ConfigFile.h"
#include "foundation/ConfigKeys.h"
#include "foundation/Network.h"
#include "foundation/ProcessRole.h"
#include "platform/SteadyClock.h"
#include "tests/CentralStation/support/FakeAdapters.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/FakeFirewall.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

namespace {

using enginetest::DefaultCipher;
using testcomm::Bytes;
using testsupport::WaitUntil;

// The bytes the receiver sent back for `request` on a new connection
// until it closed it, while `clock` (the listener's) moves on by `step`
// each time nothing more has come. None when no connection was made or it
// stayed open past the wait limit.
std::optional<Bytes> ExchangeMovingClock(int port, const Bytes& request,
                                         platform::ManualSteadyClock& clock,
                                         std::chrono::milliseconds step) {
  const int s = testcomm::Connect(port);
  if (s < 0) return std::nullopt;
  ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  Bytes reply;
  const bool closed = WaitUntil([&] {
    std::uint8_t buf[2048];
    pollfd p{s, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n <= 0) return true;
      reply.insert(reply.end(), buf, buf + n);
    }
    clock.Advance(step);
    return false;
  });
  ::close(s);
  if (!closed) return std::nullopt;
  return reply;
}

class PCSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginetest::UseListenerEngine(0, queue_, globals_);
  }

  // A settings-only object with its listeners started on an ephemeral
  // loopback port.
  void Listen(int directMode, int readTimeoutMs = 10000,
              platform::SteadyClock& clock = platform::RealSteadyClock()) {
    DirectMode = directMode;
    pcs_ = std::make_unique<PCSProtocol>(1, platform::SystemClock(), clock);
    pcs_->SetRequestDeadlineMs(readTimeoutMs);
    ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
    port_ = pcs_->Listeners().BoundTcpPort();
    ASSERT_GT(port_, 0);
  }

  testsupport::TempHome home_;
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  platform::ManualSteadyClock steadyClock_;  // the listener's, where a test gives it
  std::unique_ptr<PCSProtocol> pcs_;  // ends before the guard and the clock
  int port_ = 0;
};

// A change of the recovery mode or of the installer code raises the
// installer-changed event E628 with this receiver's identity and own MAC
// (not in monitor mode); the installer key counts as secured only once the
// code was stored.
TEST_F(PCSTest, RecoveryModeAndInstallCodeRaiseTheInstallerChangedEvent) {
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini",
                         "[NETWORKCFG]\r\nOVLPACCOUNT_=4660\r\nOVLPCITY_=0012\r\nOVLPCS_=0345\r\n"
                         "RECEIVER_NUMBER_=07\r\nGROUP_NUMBER_=123\r\n");
  enginetest::FakeAdapters adapters({"0011223344aa"});
  FakeFirewallState firewallState;
  FakeFirewallBackend firewall(firewallState);
  Network network(adapters, firewall);
  PCSProtocol pcs(1);
  InstallerKeySecured = false;
  pcs.Settings().SetRecoveryMode(true);
  ASSERT_TRUE(pcs.Settings().SetInstallCode("ABCDEFGHIJ"));  // no database: the store fails
  EXPECT_FALSE(InstallerKeySecured);
  {
    AlarmQueueLock lock(queue_);
    ASSERT_EQ(lock.Records().size(), 2u);
    for (const AlarmRecPtr& rec : lock.Records()) {
      EXPECT_TRUE(std::equal(kEventInstallerChanged.begin(), kEventInstallerChanged.end(),
                             rec->body + 18));
      EXPECT_EQ(BodyWord(*rec, 12), 0x0012);
      EXPECT_EQ(BodyWord(*rec, 14), 0x0345);
      EXPECT_EQ(BodyWord(*rec, 16), 4660);
      EXPECT_EQ(rec->receiverNumber, 7u);
      EXPECT_EQ(rec->groupNumber, 123u);
      EXPECT_STREQ(rec->macText, "0011223344aa");
      EXPECT_EQ(rec->flags & kFlagsCommunicatorAlarm, kFlagsCommunicatorAlarm);
    }
  }
  gMonitorMode = true;
  pcs.Settings().SetRecoveryMode(false);
  gMonitorMode = false;
  EXPECT_EQ(queue_.Count(), 2u) << "monitor mode raises nothing";
}

TEST_F(PCSTest, InvalidListenPortReadsAs80AndIsWrittenBack) {
  ConfigFile().WriteInteger(kKeyPcsListenPort, 70000);
  PCSProtocol pcs(1);
  EXPECT_EQ(pcs.Settings().GetListenPort(), 80);
  EXPECT_EQ(ConfigFile().ReadInteger(kKeyPcsListenPort, 0), 80);
}

TEST_F(PCSTest, ListeningPortChangesOnlyForAValidNewPort) {
  PCSProtocol pcs(1);
  pcs.SetListeningPort(4242);
  EXPECT_EQ(pcs.Settings().GetListenPort(), 4242);
  EXPECT_EQ(ConfigFile().ReadInteger(kKeyPcsListenPort, 0), 4242);
  for (int port : {4242, 0, 65536, -1}) {
    pcs.SetListeningPort(port);
    EXPECT_EQ(pcs.Settings().GetListenPort(), 4242) << port;
  }
}

TEST_F(PCSTest, RolesStayOpposite) {
  PCSProtocol pcs(1);
  pcs.Settings().SetOtherRole(1);  // this 1, other 1: this becomes 2
  EXPECT_EQ(pcs.Settings().GetThisRole(), 2);
  pcs.Settings().SetThisRole(1);  // this 1 with other 1: other becomes 2
  EXPECT_EQ(pcs.Settings().GetThisRole(), 1);
  EXPECT_EQ(pcs.Settings().GetOtherCSRole(), 2);
  EXPECT_TRUE(pcs.Settings().GetSupervision());
  pcs.Settings().SetThisRole(2);  // this 2 with other 2: other becomes 1
  EXPECT_EQ(pcs.Settings().GetOtherCSRole(), 1);
  pcs.Settings().SetOtherRole(2);  // other 2 with this 2: this becomes 1
  EXPECT_EQ(pcs.Settings().GetThisRole(), 1);
  EXPECT_EQ(ConfigFile().ReadInteger(kKeyPcsThisCsRole, 0), 1);
  EXPECT_EQ(ConfigFile().ReadInteger(kKeyPcsOtherCsRole, 0), 2);
  pcs.Settings().SetThisRole(3);
  EXPECT_EQ(pcs.Settings().GetThisRole(), 1);
}

// The display line of an alarm shows the role of the process's instance.
TEST_F(PCSTest, DisplayLineShowsTheInstancesRole) {
  PCSProtocol pcs(1);
  AlarmRec rec;
  rec.body[kAlarmSource] = 0xFE;
  for (int role : {2, 1}) {
    pcs.Settings().SetThisRole(role);
    FormatAlarmDisplay(rec, false);
    EXPECT_EQ(std::string(rec.displayText, 5), role == 1 ? "P Pri" : "P Sec");
  }
}

TEST_F(PCSTest, PartnerAddressNoneOnlyWithoutPartner) {
  PCSProtocol pcs(1);
  pcs.Settings().SetOtherIP("10.0.0.7  ");
  EXPECT_EQ(pcs.Settings().GetOtherCSIP(), "10.0.0.7");
  pcs.Settings().SetOtherRole(2);
  pcs.Settings().SetOtherIP("255.255.255.255");
  EXPECT_EQ(pcs.Settings().GetOtherCSIP(), "10.0.0.7");
  pcs.Settings().SetOtherIP("not an address");
  EXPECT_EQ(pcs.Settings().GetOtherCSIP(), "10.0.0.7");
  pcs.Settings().SetOtherRole(0);
  pcs.Settings().SetOtherIP("255.255.255.255");
  EXPECT_EQ(pcs.Settings().GetOtherCSIP(), "255.255.255.255");
}

TEST_F(PCSTest, ModeTable) {
  struct Row {
    int supervisorFlag, directMode, thisRoleKey;
    int thisRole, otherRole;
    bool supervision, siteSupervision, shared, qos;
    int options;
  };
  const Row rows[] = {
      {0, 0, 1, 1, 2, true, false, false, false, 1},
      {0, 0, 2, 2, 1, false, false, false, false, 1},
      {0, 1, 2, 1, 0, false, false, true, true, 3},
      {0, 2, 2, 1, 0, false, false, true, true, 1},
      {1, 0, 2, 1, 0, false, true, false, false, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("supervisor " + std::to_string(r.supervisorFlag) + " direct " +
                 std::to_string(r.directMode) + " role " + std::to_string(r.thisRoleKey));
    SupervisorFlag = r.supervisorFlag;
    DirectMode = r.directMode;
    ConfigFile().WriteInteger(kKeyPcsThisCsRole, r.thisRoleKey);
    ConfigFile().WriteInteger(kKeyPcsOtherCsRole, r.thisRoleKey == 1 ? 2 : 1);
    ConfigFile().WriteInteger(kKeyPcsOtherCsIp, 0);
    PCSProtocol pcs(1);
    EXPECT_EQ(pcs.Settings().GetThisRole(), r.thisRole);
    EXPECT_EQ(pcs.Settings().GetOtherCSRole(), r.otherRole);
    EXPECT_EQ(pcs.Settings().GetSupervision(), r.supervision);
    EXPECT_EQ(pcs.Settings().GetSupervisionScope(), r.supervision ? 1 : 0);
    EXPECT_EQ(pcs.Settings().GetSiteSupervision(), r.siteSupervision);
    EXPECT_EQ(pcs.Settings().GetSharedCipher(), r.shared);
    EXPECT_EQ(pcs.Settings().GetQOSEnabled(), r.qos);
    EXPECT_EQ(pcs.Settings().GetListenerOptions(), r.options);
    if (r.directMode != 0) {
      EXPECT_EQ(pcs.Settings().GetOtherCSIP(), "255.255.255.255");
    }
  }
  SupervisorFlag = 0;
}

TEST_F(PCSTest, DirectModeRoundTripPlainAndSharedAes) {
  Listen(1);
  const auto aes = DefaultCipher(kCryptAesDerived);
  ASSERT_NE(aes, nullptr);
  const Crypt* ciphers[] = {nullptr, aes.get()};
  for (const Crypt* cipher : ciphers) {
    SCOPED_TRACE(cipher ? "AES" : "plain");
    // A ping: an empty reply (kind 2), 50 bytes before enciphering.
    testcomm::Reply ping =
        testcomm::Parse(testcomm::Exchange(port_, testcomm::Request({}, cipher, true)), cipher);
    ASSERT_TRUE(ping.ok);
    EXPECT_EQ(ping.replyKind, 2);
    EXPECT_TRUE(ping.body.empty());
    EXPECT_EQ(Bytes(ping.message.begin() + 26, ping.message.begin() + 30),
              (Bytes{0x44, 0x44, 0x11, 0x11}));
    // A supervision with a QOS information request: the check-in answer.
    Bytes body = testcomm::Body(0x0003, 14, 2);
    testcomm::Be16(body, 12, 4);
    testcomm::Reply answer =
        testcomm::Parse(testcomm::Exchange(port_, testcomm::Request(body, cipher)), cipher);
    ASSERT_TRUE(answer.ok);
    ASSERT_EQ(answer.body.size(), 14u);
    EXPECT_EQ(testcomm::GetBe16(answer.body, 0), 0x8003);
    EXPECT_EQ(testcomm::GetLe16(answer.message, 46), 14);
  }
}

// A 41-byte alarm body: panel ids, a Contact ID event, the ACK token
// 0xBEEF, the voice bit as given and a delay of 30 s.
Bytes AlarmBody(std::uint16_t type, bool voice) {
  Bytes b = testcomm::Body(type, 41, 29);
  const std::uint8_t tail[] = {0x00, 0x12, 0x03, 0x45, 0x12, 0x34,  // 12-17 panel ids
                               0x11, 0x30, 0x10, 0x01, 0xB0,        // 18-22 event
                               0xBE, 0xEF,                          // 23-24 token
                               static_cast<std::uint8_t>(voice ? 1 : 0), 0x77,
                               9, 9, 9, 9, 9, 9, 9, 9,               // 27-34 overwritten
                               0x55, 0x66, 0x00, 30, 0x88, 0x99};
  std::memcpy(&b[12], tail, sizeof tail);
  return b;
}

// The shared cipher keys with the default material as it is now: the
// installer key that the site registration writes in after the listeners
// started (ten NULs when there is none) is what the communicators key
// with, in direct mode 2 as in the default mode.
TEST_F(PCSTest, SharedCipherFollowsTheInstalledKey) {
  Listen(2);
  const unsigned char noKey[10] = {};
  ASSERT_EQ(InstallKeyBytes(noKey, sizeof noKey, kKeyTableUpperHalf), 10);
  const auto aes = DefaultCipher(kCryptAesDerived);
  ASSERT_NE(aes, nullptr);
  testcomm::Reply r = testcomm::Parse(
      testcomm::Exchange(port_, testcomm::Request(AlarmBody(0x0001, false), aes.get())), aes.get());
  ASSERT_TRUE(r.ok) << "the alarm is understood and answered under the installed key";
  ASSERT_EQ(r.body.size(), 16u);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
}

TEST_F(PCSTest, DirectModeAlarmIsAcknowledgedAndQueuedPlainAndAes) {
  Listen(1);
  const auto aes = DefaultCipher(kCryptAesDerived);
  const Crypt* ciphers[] = {nullptr, aes.get()};
  for (const Crypt* cipher : ciphers) {
    SCOPED_TRACE(cipher ? "AES" : "plain");
    const Bytes body = AlarmBody(0x0001, false);
    const std::size_t before = queue_.Count();
    testcomm::Reply r =
        testcomm::Parse(testcomm::Exchange(port_, testcomm::Request(body, cipher)), cipher);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.body.size(), 16u);
    EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
    EXPECT_EQ(testcomm::GetBe16(r.body, 10), 4);
    EXPECT_EQ(Bytes(r.body.begin() + 12, r.body.end()), (Bytes{0xBE, 0xEF, 0, 2}));
    ASSERT_EQ(queue_.Count(), before + 1);
    AlarmQueueLock lock(queue_);
    const AlarmRec& rec = *lock.Records().back();
    EXPECT_EQ(Bytes(rec.body, rec.body + 27), Bytes(body.begin(), body.begin() + 27));
    EXPECT_EQ(rec.body[33], 0);
    EXPECT_EQ(rec.body[34], 0xFE);
    EXPECT_EQ(Bytes(rec.body + 35, rec.body + 41), Bytes(body.begin() + 35, body.end()));
    EXPECT_NE(rec.body[29], 9) << "the event time is the reception time";
    EXPECT_EQ(rec.flags, 0x0011);
    EXPECT_STREQ(rec.macText, "02a4e7123456");
    EXPECT_EQ(rec.socket, -1);
  }
}

// With the queue's journal, an alarm is acknowledged only once the journal
// holds it; one that the journal cannot write (here the file may not grow)
// gets no reply and is taken out of the queue unsent, so that only its
// communicator's repeat is sent and stored: over TCP (the reply waits on
// the kept-replies thread) and over UDP (on the request worker) alike.
TEST_F(PCSTest, AlarmIsAcknowledgedOnlyOnceTheJournalKeepsIt) {
  const std::string path = home_.Home() + kAlarmJournalName;
  ASSERT_EQ(queue_.KeepInJournal(path), 0);
  Listen(1);
  const int udpPort = pcs_->Listeners().BoundUdpPort();
  ASSERT_GT(udpPort, 0);
  auto send = [&](bool udp, int udpWaitMs = 10000) {
    const Bytes request = testcomm::Request(AlarmBody(0x0001, false), nullptr);
    return udp ? testcomm::ExchangeUdp(udpPort, request, udpWaitMs) : testcomm::Exchange(port_, request);
  };
  ASSERT_TRUE(testcomm::Parse(send(false), nullptr).ok);
  {
    // What the file held when the reply came: the record, restored by a
    // queue of its own from a copy.
    const std::string copy = home_.Home() + "copy.journal";
    testsupport::WriteFile(copy, testsupport::ReadFile(path));
    AlarmQueue restored;
    EXPECT_EQ(restored.KeepInJournal(copy), 1);
    EXPECT_EQ(restored.Count(), 1u);
    restored.Free();
  }

  for (const bool udp : {false, true}) {
    SCOPED_TRACE(udp ? "UDP" : "TCP");
    const std::size_t before = queue_.Count();
    {
      testsupport::FileSizeLimit full(4);  // not even a rewrite of the file fits
      EXPECT_TRUE(send(udp, 1000).empty()) << "no acknowledgement for an alarm not on disk";
      // The alarm's write failed while no file could grow.
      ASSERT_TRUE(testsupport::WaitUntil([&] { return !queue_.JournalReady(); }));
    }
    EXPECT_EQ(queue_.Count(), before) << "neither sent nor stored";
    queue_.RetryJournal();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return queue_.JournalReady(); }));
    EXPECT_TRUE(testcomm::Parse(send(udp), nullptr).ok) << "the repeat, once the journal writes again";
    EXPECT_EQ(queue_.Count(), before + 1);
  }
  StopListening(*pcs_);
  queue_.Free();
  EXPECT_EQ(ReadAlarmJournal(path).records.size(), 3u) << "the first alarm and the two repeats";
}

TEST_F(PCSTest, VoiceAlarmAckAsksForTheCallBackOnce) {
  std::atomic<int> voiceEvents{0};
  DirectMode = 1;
  pcs_ = std::make_unique<PCSProtocol>(1);
  PCSDispatcherHooks hooks;
  hooks.voiceEvent = [&](const std::uint8_t ack[16], const std::uint8_t mac[6]) {
    if (ack[14] == 3 && mac[5] == 0x56) ++voiceEvents;
  };
  pcs_->SetHooks(hooks);
  ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
  const int port = pcs_->Listeners().BoundTcpPort();
  testcomm::Reply r = testcomm::Parse(
      testcomm::Exchange(port, testcomm::Request(AlarmBody(0x0001, true), nullptr)), nullptr);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body[14], 3);
  // Requests of one MAC are handled one after another: once its next
  // request is answered, the event of the first has been raised.
  EXPECT_TRUE(testcomm::Parse(testcomm::Exchange(port, testcomm::Request({}, nullptr, true)),
                              nullptr).ok);
  EXPECT_EQ(voiceEvents.load(), 1);
}

TEST_F(PCSTest, DuplicatesAndUnsavedDelayedAlarms) {
  DirectMode = 1;
  pcs_ = std::make_unique<PCSProtocol>(1);
  // The first copies that still wait for the journal: sequence 9's is not
  // kept, sequence 10's is.
  std::string error;
  const std::shared_ptr<AlarmJournal> journal =
      AlarmJournal::Create(home_.Home() + kAlarmJournalName, {}, error);
  ASSERT_NE(journal, nullptr) << error;
  AlarmRecPtr first = MakeAlarmRec();
  first->id = 1;
  const std::uint64_t keptEntry = journal->Put(*first);
  PCSDispatcherHooks hooks;
  hooks.checkDuplicateAlarm = [&](std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t seq,
                                  std::uint16_t, JournalTicket& firstKept) {
    if (seq == 9) firstKept.unkept = true;
    if (seq == 10) {
      firstKept.journal = journal;
      firstKept.ticket = keptEntry;
    }
    return seq == 7                ? DuplicateCheck::kDuplicate
           : seq == 9 || seq == 10 ? DuplicateCheck::kDuplicateNotKeptYet
                                   : DuplicateCheck::kNotDuplicate;
  };
  pcs_->SetHooks(hooks);
  ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
  const int port = pcs_->Listeners().BoundTcpPort();
  // A duplicate (sequence 7) is acknowledged, without the voice call-back,
  // and not queued.
  testcomm::Reply dup = testcomm::Parse(
      testcomm::Exchange(port, testcomm::Request(AlarmBody(0x0001, true), nullptr)), nullptr);
  ASSERT_TRUE(dup.ok);
  EXPECT_EQ(testcomm::GetBe16(dup.body, 0), 0x8001);
  EXPECT_EQ(dup.body[14], 3);
  EXPECT_EQ(queue_.Count(), 0u);
  // A repeat of one that waits for the journal is answered as the first
  // is: not at all when the journal does not keep the first (sequence 9,
  // which is then gone, so that the next repeat is new), acknowledged
  // once it is kept (sequence 10); neither is queued.
  for (const std::uint16_t sequence : {9, 10}) {
    Bytes repeat = AlarmBody(0x0001, false);
    testcomm::Be16(repeat, 8, sequence);
    const Bytes reply = testcomm::Exchange(port, testcomm::Request(repeat, nullptr));
    if (sequence == 9) {
      EXPECT_TRUE(reply.empty());
    } else {
      const testcomm::Reply acked = testcomm::Parse(reply, nullptr);
      ASSERT_TRUE(acked.ok);
      EXPECT_EQ(testcomm::GetBe16(acked.body, 0), 0x8001);
    }
    EXPECT_EQ(queue_.Count(), 0u) << sequence;
  }
  // A delayed alarm that cannot be stored (no database) is not
  // acknowledged: the communicator keeps it and sends it again.
  Bytes delayed = AlarmBody(0x0201, false);
  testcomm::Be16(delayed, 8, 8);
  EXPECT_TRUE(testcomm::Exchange(port, testcomm::Request(delayed, nullptr)).empty());
  EXPECT_EQ(queue_.Count(), 0u);
}

TEST_F(PCSTest, UdpOnlyInDirectModeOneAndAnsweredToTheSender) {
  Listen(1);
  ASSERT_EQ(pcs_->Listeners().UdpListening() + pcs_->Listeners().BoundUdpPort() > 0, true);
  const auto aes = DefaultCipher(kCryptAesDerived);
  testcomm::Reply r = testcomm::Parse(
      testcomm::ExchangeUdp(pcs_->Listeners().BoundUdpPort(), testcomm::Request({}, aes.get(), true)),
      aes.get());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.replyKind, 2);
  pcs_.reset();
  for (int mode : {0, 2}) {
    Listen(mode);
    EXPECT_FALSE(pcs_->Listeners().udpSocket.IsOpen()) << mode;
    pcs_.reset();
  }
}

TEST_F(PCSTest, UnknownMacGetsDefaultCipherReplies) {
  Listen(0);  // no database: every look-up finds nothing
  for (int type : {kCryptBlowfish, kCryptAesDerived}) {
    SCOPED_TRACE(type);
    const auto cipher = DefaultCipher(type);
    testcomm::Reply ping = testcomm::Parse(
        testcomm::Exchange(port_, testcomm::Request({}, cipher.get(), true)), cipher.get());
    ASSERT_TRUE(ping.ok);
    EXPECT_EQ(ping.replyKind, 2);
    // An unknown MAC's alarm gets an empty reply.
    testcomm::Reply alarm = testcomm::Parse(
        testcomm::Exchange(port_, testcomm::Request(testcomm::Body(0x0001, 41, 29), cipher.get())),
        cipher.get());
    ASSERT_TRUE(alarm.ok);
    EXPECT_EQ(alarm.replyKind, 2);
    EXPECT_TRUE(alarm.body.empty());
    EXPECT_EQ(queue_.Count(), 0u);
    // A registration reaches the data layer, which fails without a database:
    // result 1, and nothing of the request's key data is sent back.
    testcomm::Reply reg = testcomm::Parse(
        testcomm::Exchange(port_, testcomm::Request(testcomm::Body(0x0005, 292, 280), cipher.get())),
        cipher.get());
    ASSERT_TRUE(reg.ok);
    ASSERT_EQ(reg.body.size(), 54u);
    EXPECT_EQ(testcomm::GetBe16(reg.body, 0), 0x8005);
    EXPECT_EQ(reg.body[13], 1);
    EXPECT_EQ(Bytes(reg.body.begin() + 14, reg.body.end()), Bytes(40, 0));
  }
}

TEST_F(PCSTest, BadCrcIsEchoedAsReceived) {
  Listen(0);
  const auto cipher = DefaultCipher(kCryptBlowfish);
  for (bool recovery : {false, true}) {
    SCOPED_TRACE(recovery);
    pcs_->Settings().SetRecoveryMode(recovery);
    Bytes request = testcomm::Request(testcomm::Body(0x0001, 41, 29), cipher.get());
    request[request.size() - 9] ^= 0x5A;  // corrupt the enciphered tail
    Bytes reply = testcomm::Exchange(port_, request);
    ASSERT_EQ(reply.size(), request.size());
    Bytes expected = request;
    if (recovery) expected[7] |= 0x80;
    EXPECT_EQ(reply, expected) << "the echo carries the ciphertext, never deciphered bytes";
  }
}

TEST_F(PCSTest, MalformedRequestsAreClosedWithoutReply) {
  // A request cut short is closed at its deadline, which the listener's
  // clock reaches as the exchange moves it.
  Listen(0, 200, steadyClock_);
  const auto bf = DefaultCipher(kCryptBlowfish);
  const auto aes = DefaultCipher(kCryptAesDerived);
  const Bytes good = testcomm::Request({}, bf.get(), true);
  struct Case {
    const char* name;
    Bytes request;
  };
  std::vector<Case> cases;
  auto mutate = [&](const char* name, Bytes m, auto change) {
    change(m);
    cases.push_back({name, std::move(m)});
  };
  const std::uint8_t otherVendor[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  cases.push_back({"illegal MAC prefix", testcomm::Request({}, bf.get(), true, otherVendor)});
  mutate("bad magic", good, [](Bytes& m) { m[0] = 'X'; });
  mutate("total above 1500", good, [](Bytes& m) { testcomm::Le16(m, 10, 1501 - 14); });
  mutate("total below the fixed fields", Bytes(good.begin(), good.begin() + 40),
         [](Bytes& m) { testcomm::Le16(m, 10, 40 - 14); });
  mutate("announced more than sent", good, [](Bytes& m) { testcomm::Le16(m, 10, 100); });
  mutate("Blowfish part not whole blocks", good, [](Bytes& m) {
    m.push_back(0);
    testcomm::Le16(m, 10, static_cast<std::uint16_t>(m.size() - 14));
  });
  mutate("pad count above the rest", good, [](Bytes& m) {
    testcomm::Le16(m, 10, static_cast<std::uint16_t>((m.size() - 14) | (7 << 13)));
  });
  mutate("AES pad count 0", testcomm::Request({}, aes.get(), true), [](Bytes& m) { m[8] = 0x40; });
  mutate("header only", Bytes(good.begin(), good.begin() + 14), [](Bytes&) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Bytes> reply =
        ExchangeMovingClock(port_, c.request, steadyClock_, std::chrono::milliseconds(20));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->empty());
  }
  // The receiver still serves the next request.
  EXPECT_TRUE(testcomm::Parse(testcomm::Exchange(port_, good), bf.get()).ok);
}

TEST_F(PCSTest, NotReadyClosesConnectionsUntilReadyAgain) {
  std::atomic<bool> ready{false};
  DirectMode = 1;
  pcs_ = std::make_unique<PCSProtocol>(1);
  PCSDispatcherHooks hooks;
  hooks.csReady = [&] { return ready.load(); };
  pcs_->SetHooks(hooks);
  ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
  const int port = pcs_->Listeners().BoundTcpPort();
  const Bytes ping = testcomm::Request({}, nullptr, true);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(testcomm::Exchange(port, ping).empty());
  ready = true;
  EXPECT_TRUE(testcomm::Parse(testcomm::Exchange(port, ping), nullptr).ok);
}

TEST_F(PCSTest, StopEndsPromptlyWhileAClientIsMidRequest) {
  Listen(0, 600000);  // a read wait far longer than any test
  const int idle = testcomm::Connect(port_);
  const int partial = testcomm::Connect(port_);
  const Bytes good = testcomm::Request({}, nullptr, true);
  ::send(partial, good.data(), 20, MSG_NOSIGNAL);  // header and part of the MAC
  // Let the listener pick up the partial client and wait for its rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  StopListening(*pcs_);
  EXPECT_EQ(pcs_->Listeners().TcpListening(), 0);
  EXPECT_TRUE(testcomm::ReadToClose(partial).empty());
  EXPECT_TRUE(testcomm::ReadToClose(idle).empty());
  ::close(idle);
  ::close(partial);
  EXPECT_EQ(pcs_->Listeners().openConnections.load(), 0);
}


TEST_F(PCSTest, EngineFormListensOnItsSettingsAndMovesWithThePort) {
  const int first = testsupport::FreeLoopbackPort();
  ConfigFile().WriteInteger(kKeyPcsListenPort, first);
  ConfigFile().WriteString(kKeyPcsListenIp, "127.0.0.1", 9);
  DirectMode = 1;
  pcs_ = std::make_unique<PCSProtocol>();
  ASSERT_EQ(pcs_->GetOptionMask(), 1);
  const Bytes ping = testcomm::Request({}, nullptr, true);
  EXPECT_TRUE(testcomm::Parse(testcomm::Exchange(first, ping), nullptr).ok);
  const int second = testsupport::FreeLoopbackPort();
  pcs_->SetListeningPort(second);
  EXPECT_EQ(ConfigFile().ReadInteger(kKeyPcsListenPort, 0), second);
  EXPECT_TRUE(testcomm::Parse(testcomm::Exchange(second, ping), nullptr).ok);
  EXPECT_EQ(testcomm::Connect(first), -1) << "the old port is closed";
  pcs_->Stop();
  EXPECT_EQ(pcs_->GetOptionMask(), 0);
}

TEST_F(PCSTest, BindAddressesAndPortInUse) {
  DirectMode = 0;
  pcs_ = std::make_unique<PCSProtocol>(1);
  ASSERT_EQ(StartListenService(*pcs_, "localhost", 0), 0);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(pcs_->Listeners().tcpSocket.Fd(), reinterpret_cast<sockaddr*>(&a), &len),
            0);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK) << "localhost binds the loopback only";
  const int taken = pcs_->Listeners().BoundTcpPort();
  // A second receiver object cannot be made while one exists, so the port is
  // taken by a plain socket bound like a competing program.
  StopListening(*pcs_);
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  a.sin_port = htons(static_cast<std::uint16_t>(taken));
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  EXPECT_EQ(StartListenService(*pcs_, "127.0.0.1", taken), kStartPortInUse);
  EXPECT_EQ(pcs_->GetOptionMask(), 0);
  ::close(other);
  EXPECT_EQ(StartListenService(*pcs_, "not.an.ip", 0), EADDRNOTAVAIL) << "never every address";
  EXPECT_EQ(pcs_->Listeners().TcpListening(), 0);
}

}  // namespace
