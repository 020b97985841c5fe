#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Codec/CommunicatorMessage.h"
#include "CentralStation/Dispatcher/CentralStation.h"
#include "CentralStation/Health/DataTester.h"
#include "CentralStation/Health/TesterAccess.h"
#include "CentralStation/Dispatcher/StationHooks.h"
#include "CentralStation/Dispatcher/Supervision.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Listeners/SessionRequests.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/PData.h"
#include "data/QueryMaker.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProcessRole.h"
#include "foundation/Trace.h"
#include "platform/Clock.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TraceLines.h"
#include "tests/support/WaitUntil.h"

// The communicator path end to end: the test communicator over loopback TCP
// (and UDP) to the real listener, whose look-ups and registrations go to the
// test cluster. Every communicator and account is made by the test itself
// with a MAC and account of its own in the cluster, so tests never meet.
namespace {

using testcomm::Bytes;

constexpr std::uint16_t kCity = 0x0071;
constexpr std::uint16_t kCsid = 0x0072;

// A communicator with the MAC and account of an identity of its own.
struct Communicator {
  std::uint8_t mac[6] = {};
  char macText[13] = {};
  std::uint16_t account = 0;
  Bytes keyData;  // 256 bytes, as registered

  Communicator() {
    const dbtest::TestIdentity identity = dbtest::NextIdentity(dbtest::TestCluster());
    std::memcpy(mac, identity.mac, sizeof mac);
    std::memcpy(macText, identity.macText, sizeof macText);
    account = identity.account;
    keyData.resize(256);
    for (std::size_t i = 0; i < 256; ++i) {
      keyData[i] = static_cast<std::uint8_t>(identity.number * 13 + i * 7);
    }
  }
  // The cipher on its own key data (bytes 128 to 255).
  std::unique_ptr<Crypt> OwnCipher(int type) const {
    return std::make_unique<Crypt>(keyData.data() + 128, nullptr, nullptr, type);
  }
};

// The protocol's default key material: key table bytes 128 to 255.
std::unique_ptr<Crypt> DefaultCipher(int type) {
  KeyTable table;
  if (!CipherKeyTable(table)) return nullptr;
  return std::make_unique<Crypt>(table.data() + 128, nullptr, nullptr, type);
}

Bytes WithIds(Bytes body, std::uint16_t account) {
  testcomm::Be16(body, 2, kCity);
  testcomm::Be16(body, 4, kCsid);
  testcomm::Be16(body, 6, account);
  return body;
}

// A registration (type 5, 292 bytes): supervision 90 s and the key data.
Bytes RegistrationBody(const Communicator& c, std::uint16_t account) {
  Bytes b = WithIds(testcomm::Body(0x0005, 292, 280), account);
  const std::uint8_t supervision[4] = {0, 0, 1, 30};
  std::memcpy(&b[24], supervision, 4);
  std::memcpy(&b[36], c.keyData.data(), 256);
  return b;
}

// A 41-byte alarm body (type 0x0001 or 0x0201): panel ids, a Contact ID
// event, the ACK token 0xBEEF, bytes 27-34 that the receiver overwrites, a
// delay of 30 s.
Bytes AlarmBody(std::uint16_t type, std::uint16_t account) {
  Bytes b = WithIds(testcomm::Body(type, 41, 29), account);
  const std::uint8_t tail[] = {0x00, 0x71, 0x00, 0x72, 0x12, 0x34,  // 12-17 panel ids
                               0x11, 0x31, 0x00, 0x01, 0xB0,        // 18-22 event E131 zone 001
                               0xBE, 0xEF,                          // 23-24 token
                               0x00, 0x77,                          // 25 no voice, 26 passed
                               9, 9, 9, 9, 9, 9, 9, 9,              // 27-34 overwritten
                               0x55, 0x66, 0x00, 30, 0x88, 0x99};
  std::memcpy(&b[12], tail, sizeof tail);
  return b;
}

class CommunicatorDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_CLUSTER(login_);
    dbtest::UseCluster(login_);
    dbtest::InstallTestKeys(home_);
    ConfigFile::SetIniFile("ZarnPC.ini");
    SupervisorFlag = 0;
    EnterpriseMode = 0;
    DirectMode = 0;
    globals_.Claim(gpAlarmQueue, &queue_);
  }
  void TearDown() override { pcs_.reset(); }

  void Listen(int directMode, PCSDispatcherHooks hooks = {}) {
    pcs_.reset();
    DirectMode = directMode;
    pcs_ = std::make_unique<PCSProtocol>(1, clock_);
    pcs_->SetHooks(std::move(hooks));
    ASSERT_EQ(StartListenService(*pcs_, "127.0.0.1", 0), 0);
    port_ = pcs_->Listeners().BoundTcpPort();
  }

  // One request from `c` over a new connection, the reply parsed with the
  // same cipher.
  testcomm::Reply Send(const Communicator& c, const Bytes& body, const Crypt* cipher,
                       bool ping = false) {
    return testcomm::Parse(testcomm::Exchange(port_, testcomm::Request(body, cipher, ping, c.mac)),
                           cipher);
  }

  // Stores `c` as a registered, enabled communicator, as the data layer
  // does for a registration.
  void Known(const Communicator& c) {
    ASSERT_GE(PData::RegisterSubscriber(c.macText, RegistrationBody(c, c.account).data()), 0);
  }

  // 2026-12-15 04:05:06 UTC.
  platform::ManualClock clock_{
      std::chrono::system_clock::time_point(std::chrono::seconds(1797307506))};
  testsupport::TempHome home_;
  dbtest::ClusterLogin login_ = dbtest::TestCluster();
  AlarmQueue queue_;
  testsupport::EngineGlobalsGuard globals_;
  std::unique_ptr<PCSProtocol> pcs_;
  int port_ = 0;
};

TEST_F(CommunicatorDbTest, RegistrationNewAgainTakeoverAndRefusal) {
  Listen(0);
  const auto defaultBf = DefaultCipher(kCryptBlowfish);
  Communicator a, holder, newcomer, intruder;
  // The result byte of a registration `body` from `c` under `cipher`; -1
  // when no registration result came back.
  auto result = [&](const Communicator& c, const Bytes& body, const Crypt* cipher) {
    testcomm::Reply r = Send(c, body, cipher);
    if (!r.ok || r.body.size() != 54 || testcomm::GetBe16(r.body, 0) != 0x8005) return -1;
    EXPECT_EQ(Bytes(r.body.begin() + 14, r.body.end()), Bytes(40, 0))
        << "nothing of the request's key data comes back";
    return static_cast<int>(r.body[13]);
  };

  // A new MAC with a free account: registered, with its key data.
  ASSERT_EQ(result(a, RegistrationBody(a, a.account), defaultBf.get()), 0);
  SubscriberRec rec;
  SubscriberKeys keys;
  bool keysValid = false;
  ASSERT_EQ(PData::GetAllSubscriberParams(a.mac, rec, &keys, keysValid), 1);
  ASSERT_TRUE(keysValid);
  EXPECT_EQ(Bytes(keys.keyData, keys.keyData + 256), a.keyData);
  EXPECT_EQ(rec.city, kCity);
  EXPECT_EQ(rec.csid, kCsid);
  EXPECT_EQ(rec.supervisionSeconds, 90);
  const double id = rec.subscriberId;

  // Registered again, now under its own key: the same row.
  const auto own = a.OwnCipher(kCryptBlowfish);
  EXPECT_EQ(result(a, RegistrationBody(a, a.account), own.get()), 0);
  std::uint16_t status = 0;
  EXPECT_EQ(PData::FindSubscriberByMAC(a.macText, status), id);
  EXPECT_EQ(status, 1);

  // A new MAC takes over an account whose holder is substitutable (3).
  Known(holder);
  ASSERT_TRUE(PData::UpdateSubscriberStatusByMAC(holder.macText, 3));
  const double holderId = PData::FindSubscriberByMAC(holder.macText, status);
  EXPECT_EQ(result(newcomer, RegistrationBody(newcomer, holder.account), defaultBf.get()), 0);
  EXPECT_EQ(PData::FindSubscriberByMAC(newcomer.macText, status), holderId);

  // A new MAC asking for an enabled communicator's account is refused and
  // not stored.
  EXPECT_EQ(result(intruder, RegistrationBody(intruder, a.account), defaultBf.get()), 4);
  EXPECT_LT(PData::FindSubscriberByMAC(intruder.macText, status), 0);

  // A known MAC moving to an account another communicator holds is refused;
  // its own row keeps its account.
  EXPECT_EQ(result(a, RegistrationBody(a, holder.account), own.get()), 4);
  ASSERT_TRUE(PData::GetSubscriberRecByMAC(a.mac, rec));
  char account[5];
  std::snprintf(account, sizeof account, "%04X", a.account);
  EXPECT_STREQ(rec.account, account);
}

// A known communicator's re-registration refused for an account another
// holds is traced only while the trace window follows that MAC (or every
// communicator) with the message trace on.
TEST_F(CommunicatorDbTest, RefusedReRegistrationIsTracedForTheTracedMACOnly) {
  clsTrace trace;
  testsupport::TraceLines lines;
  trace.SetWindow(true, &lines);
  Listen(0);
  Communicator a, holder;
  Known(a);
  Known(holder);
  const auto own = a.OwnCipher(kCryptBlowfish);
  constexpr char kLine[] = "Subscriber Re-Registration Failed - Account Exists";
  struct Row {
    bool messageTrace;
    bool allMacs;
    bool tracedIsA;
    int lines;
  };
  const Row rows[] = {{false, false, true, 0}, {true, false, false, 0}, {true, false, true, 1},
                      {true, true, false, 1}, {false, true, true, 0}};
  int expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.messageTrace) + std::to_string(row.allMacs) +
                 std::to_string(row.tracedIsA));
    MessageTraceOn.store(row.messageTrace);
    MacLogging.store(row.allMacs);
    TracedMAC.store(PackMAC(row.tracedIsA ? a.mac : holder.mac));
    const testcomm::Reply r = Send(a, RegistrationBody(a, holder.account), own.get());
    ASSERT_EQ(r.body.at(13), 4) << "refused";
    expected += row.lines;
    EXPECT_EQ(lines.Count(kLine), expected);
  }
  MessageTraceOn.store(false);
  MacLogging.store(false);
  TracedMAC.store(0);
}

// Messages of a city and CSID that are not this receiver's: a registration
// gets result 3 and is not stored, an alarm an empty reply and nothing
// queued, a supervision message no reply at all.
TEST_F(CommunicatorDbTest, ForeignCityAndCSIDAreRefused) {
  PCSDispatcherHooks hooks;
  hooks.acceptCityCSID = [](std::uint16_t city, std::uint16_t csid) {
    return city == kCity && csid == kCsid;
  };
  Listen(0, hooks);
  auto foreign = [](Bytes body) {
    testcomm::Be16(body, 2, 0x0013);
    testcomm::Be16(body, 4, 0x0099);
    return body;
  };
  Communicator newcomer, known;
  Known(known);
  const auto defaultBf = DefaultCipher(kCryptBlowfish);
  testcomm::Reply r = Send(newcomer, foreign(RegistrationBody(newcomer, newcomer.account)),
                           defaultBf.get());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.body.size(), 54u);
  EXPECT_EQ(r.body[13], 3) << "registration refused";
  std::uint16_t status = 0;
  EXPECT_LT(PData::FindSubscriberByMAC(newcomer.macText, status), 0);

  const auto cipher = known.OwnCipher(kCryptBlowfish);
  r = Send(known, foreign(AlarmBody(0x0001, known.account)), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.body.empty()) << "no acknowledgement";
  EXPECT_EQ(queue_.Count(), 0u);

  r = Send(known, foreign(WithIds(testcomm::Body(0x0003, 12, 0), known.account)), cipher.get());
  EXPECT_FALSE(r.ok) << "no reply";

  // The receiver's own city and CSID still pass.
  r = Send(known, AlarmBody(0x0001, known.account), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body.size(), 16u);
}

// One key table, with the installer key written in after the listeners
// started (ten NULs when there is none, as the site registration writes):
// an alarm in direct mode 2 and a registration in the default mode are both
// understood under it.
TEST_F(CommunicatorDbTest, BothModesKeyTheDefaultMaterialWithTheInstalledKey) {
  Listen(2);
  const unsigned char noKey[10] = {};
  ASSERT_EQ(InstallKeyBytes(noKey, sizeof noKey, kKeyTableUpperHalf), 10);
  Communicator a;
  const auto aes = DefaultCipher(kCryptAesDerived);
  testcomm::Reply r = Send(a, AlarmBody(0x0001, a.account), aes.get());
  ASSERT_TRUE(r.ok) << "direct mode 2 alarm";
  EXPECT_EQ(r.body.size(), 16u);

  Listen(0);
  const auto bf = DefaultCipher(kCryptBlowfish);
  r = Send(a, RegistrationBody(a, a.account), bf.get());
  ASSERT_TRUE(r.ok) << "default mode registration";
  ASSERT_EQ(r.body.size(), 54u);
  EXPECT_EQ(r.body[13], 0);
}

TEST_F(CommunicatorDbTest, AlarmIsAcknowledgedFullAndQueuedAsReceived) {
  Communicator c;
  Known(c);
  Listen(0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  const Bytes body = AlarmBody(0x0001, c.account);
  testcomm::Reply r = Send(c, body, cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.replyKind, 3);
  const Bytes ack = {0x80, 0x01, 0x00, 0x71, 0x00, 0x72, static_cast<std::uint8_t>(c.account >> 8),
                     static_cast<std::uint8_t>(c.account), 0x00, 0x07, 0x00, 0x04,
                     0xBE, 0xEF, 0x00, 0x02};
  EXPECT_EQ(r.body, ack) << "FULL ACK with the token echoed";

  ASSERT_EQ(queue_.Count(), 1u);
  AlarmQueueLock lock(queue_);
  const AlarmRec& rec = *lock.Records().front();
  EXPECT_EQ(Bytes(rec.body, rec.body + 27), Bytes(body.begin(), body.begin() + 27));
  EXPECT_EQ(Bytes(rec.body + 27, rec.body + 35), (Bytes{12, 15, 26, 4, 5, 6, 0, 0xFE}))
      << "the reception time (UTC month, day, year-2000, hour, minute, second), 0, 0xFE";
  EXPECT_EQ(Bytes(rec.body + 35, rec.body + 41), Bytes(body.begin() + 35, body.end()));
  EXPECT_EQ(rec.flags, kFlagsCommunicatorAlarm);
  EXPECT_EQ(rec.messageType, kRecTypeAlarm);
  EXPECT_STREQ(rec.macText, c.macText);
  EXPECT_STREQ(rec.peerIP, "127.0.0.1");
  EXPECT_EQ(rec.socket, -1);
}

TEST_F(CommunicatorDbTest, DelayedAlarmIsStoredInTheSharedTableAndAcknowledged) {
  // Stored, acknowledged, never queued; sent again (its ACK was lost) it is
  // the duplicate: acknowledged again, and not stored twice.
  Communicator c;
  Known(c);
  Listen(0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  Bytes body = AlarmBody(0x0201, c.account);
  testcomm::Be16(body, 16, c.account);  // the panel's account, of this run
  for (int send = 0; send < 2; ++send) {
    SCOPED_TRACE(send);
    testcomm::Reply r = Send(c, body, cipher.get());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8201);
    EXPECT_EQ(queue_.Count(), 0u);
  }
  char account[5];
  std::snprintf(account, sizeof account, "%04X", c.account);
  SharedAlarmRec row;
  ASSERT_TRUE(PData::GetMatchingAlarm(kCity, kCsid, account, testcomm::GetBe16(body, 8), row));
  EXPECT_STREQ(row.macText, c.macText);
  EXPECT_EQ(row.flags, kFlagsDelayedAlarm);
  EXPECT_EQ(row.type, 0x201u);
  EXPECT_GT(row.storedLength, 0u) << "the message is kept with the row";
}

TEST_F(CommunicatorDbTest, CipherMatrix) {
  Communicator known;
  Known(known);
  Communicator unknown;
  struct Row {
    int directMode;
    bool isKnown;
    int type;
    bool ownKey;    // the communicator's own key data, else the default material
    int expected;   // 2 ACK FULL, 1 empty reply, 0 no reply or the bad-CRC echo
  };
  const Row rows[] = {
      {0, true, kCryptBlowfish, true, 2},
      {0, true, kCryptAesDerived, true, 2},
      {0, false, kCryptBlowfish, false, 1},   // unknown MAC: empty reply
      {0, false, kCryptAesDerived, false, 1},
      {0, true, kCryptBlowfish, false, 0},    // a known MAC under the default key
      // Direct mode: one shared AES cipher on the default material, no
      // look-up; a subscriber's own key and Blowfish are never used.
      {1, true, kCryptAesDerived, false, 2},
      {1, false, kCryptAesDerived, false, 2},
      {1, true, kCryptAesDerived, true, 0},
      {1, true, kCryptBlowfish, false, 0},
      {1, false, kCryptBlowfish, false, 0},
  };
  for (const Row& row : rows) {
    const Communicator& c = row.isKnown ? known : unknown;
    SCOPED_TRACE(std::string("direct ") + std::to_string(row.directMode) +
                 (row.isKnown ? " known " : " unknown ") + std::to_string(row.type) +
                 (row.ownKey ? " own key" : " default key"));
    Listen(row.directMode);
    const auto cipher = row.ownKey ? c.OwnCipher(row.type) : DefaultCipher(row.type);
    const std::size_t before = queue_.Count();
    const Bytes request = testcomm::Request(AlarmBody(0x0001, c.account), cipher.get(), false, c.mac);
    const Bytes raw = testcomm::Exchange(port_, request);
    testcomm::Reply r = testcomm::Parse(raw, cipher.get());
    if (row.expected == 2) {
      ASSERT_TRUE(r.ok);
      ASSERT_EQ(r.body.size(), 16u);
      EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
      EXPECT_EQ(r.body[15], 2);
      EXPECT_EQ(queue_.Count(), before + 1);
    } else if (row.expected == 1) {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.replyKind, 2);
      EXPECT_TRUE(r.body.empty());
      EXPECT_EQ(queue_.Count(), before);
    } else {
      EXPECT_TRUE(raw.empty() || raw == request)
          << "not acknowledged: no reply, or the request echoed as received";
      EXPECT_EQ(queue_.Count(), before);
    }
  }
}

// With the engine's parameter cache, a communicator's look-ups are answered
// from memory: a change this receiver makes (a registration with new key
// data, a status) is seen by the very next message, a change made elsewhere
// in the database within 5 s.
TEST_F(CommunicatorDbTest, ParameterCacheSeesOwnChangesAtOnceAndOthersWithinFiveSeconds) {
  std::atomic<std::int64_t> elapsedMs{0};
  const auto start = std::chrono::steady_clock::now();
  PData::CreateParamCache(
      [&] { return start + std::chrono::milliseconds(elapsedMs.load()); });
  struct FreeCache {
    ~FreeCache() { PData::FreeParamCacheList(); }
  } freeCache;
  Communicator c;
  Known(c);
  Listen(0);
  auto acknowledged = [&](const Crypt* cipher) {
    const testcomm::Reply r = Send(c, AlarmBody(0x0001, c.account), cipher);
    return r.ok && r.body.size() == 16;
  };
  const auto oldKey = c.OwnCipher(kCryptBlowfish);
  ASSERT_TRUE(acknowledged(oldKey.get()));

  // Registered again with new key data: the next alarm is understood under
  // the new key only.
  Communicator renewed = c;
  for (std::uint8_t& b : renewed.keyData) b = static_cast<std::uint8_t>(b ^ 0x5A);
  ASSERT_EQ(Send(c, RegistrationBody(renewed, c.account), oldKey.get()).body.at(13), 0);
  const auto newKey = renewed.OwnCipher(kCryptBlowfish);
  EXPECT_FALSE(acknowledged(oldKey.get()));
  EXPECT_TRUE(acknowledged(newKey.get()));

  SubscriberRec rec;
  SubscriberKeys keys;
  bool keysValid = false;
  auto status = [&] { return PData::GetAllSubscriberParams(c.mac, rec, &keys, keysValid); };
  ASSERT_EQ(status(), 1);
  // Another program of the installation (its own connection) makes the
  // subscriber substitutable.
  ASSERT_TRUE(PData::GetQueryMaker()->UpdateSubscriberStatusByMAC(c.macText, 3));
  elapsedMs.store(4900);
  EXPECT_EQ(status(), 1) << "still the read of less than 5 s ago";
  elapsedMs.store(5000);
  EXPECT_EQ(status(), 3);
  EXPECT_TRUE(keysValid);
  EXPECT_EQ(Bytes(keys.keyData, keys.keyData + 256), renewed.keyData);
  // This receiver enables it again: seen at once.
  ASSERT_TRUE(PData::UpdateSubscriberStatusByMAC(c.macText, 1));
  EXPECT_EQ(status(), 1);
}

// Pending session requests answer the next ping or supervision message,
// each once; the reply carries the subscriber's own identifiers.
TEST_F(CommunicatorDbTest, PendingSessionRequestsAnswerPingAndSupervisionOnce) {
  Communicator c;
  Known(c);
  Listen(0);
  std::uint16_t status = 0;
  const double id = PData::FindSubscriberByMAC(c.macText, status);
  ASSERT_GT(id, 0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);

  std::uint8_t data[SessionRequestRec::kDataSize];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  data[0] = data[1] = data[2] = data[3] = 0;  // no lifetime
  ASSERT_GT(AddSessionRequest(id, c.mac, 2, 0, data, nullptr), 0);
  testcomm::Reply r = Send(c, {}, cipher.get(), true);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.replyKind, kReplySessionData);
  EXPECT_EQ(testcomm::GetLe16(r.message, 12), kKindSessionData);
  EXPECT_EQ(r.body, Bytes(data + 4, data + sizeof data)) << "the 80 session-data bytes";

  // A force-test request answers a supervision message in its place.
  ASSERT_GT(AddSessionRequest(id, c.mac, 4, 0x5A, nullptr, nullptr), 0);
  r = Send(c, WithIds(testcomm::Body(0x0003, 12, 0), c.account), cipher.get());
  ASSERT_TRUE(r.ok);
  ASSERT_GE(r.body.size(), 13u);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8008);
  EXPECT_EQ(testcomm::GetBe16(r.body, 2), kCity);
  EXPECT_EQ(testcomm::GetBe16(r.body, 4), kCsid);
  EXPECT_EQ(testcomm::GetBe16(r.body, 6), c.account);
  EXPECT_EQ(r.body[12], 0x5A);
  SubscriberRec heard;
  ASSERT_TRUE(PData::GetSubscriberRecByMAC(c.mac, heard));
  EXPECT_EQ(heard.lastTime.year, 0) << "a supervision answered by a request is no check-in";

  // Both were handed out once: the next ping has nothing pending.
  r = Send(c, {}, cipher.get(), true);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.body.empty());
  EXPECT_NE(r.replyKind, kReplySessionData);
}

TEST_F(CommunicatorDbTest, MalformedRequestsFromAKnownCommunicatorLeaveItServed) {
  Communicator c;
  Known(c);
  Listen(0);
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  auto request = [&](const Bytes& body) {
    return testcomm::Request(body, cipher.get(), false, c.mac);
  };
  auto cut = [](Bytes body, std::size_t size) {
    body.resize(size);
    return body;
  };
  enum Outcome { kNoReply, kEcho, kEmpty, kAnswer };
  struct Case {
    const char* name;
    Bytes request;
    Outcome outcome;
  };
  std::vector<Case> cases = {
      {"alarm cut to 40 bytes", request(cut(AlarmBody(0x0001, c.account), 40)), kEmpty},
      {"alarm claiming 100 data bytes in 12",
       request(WithIds(testcomm::Body(0x0001, 12, 100), c.account)), kEmpty},
      {"registration cut to 291", request(cut(RegistrationBody(c, c.account), 291)), kEmpty},
      {"late check-in claiming 100 data bytes in 12",
       request(WithIds(testcomm::Body(0x0002, 12, 100), c.account)), kEmpty},
      {"typed message of one byte", request(Bytes{0}), kEmpty},
      {"unknown type", request(WithIds(testcomm::Body(0x0777, 12, 0), c.account)), kEmpty},
      {"supervision with a bare header",
       request(WithIds(testcomm::Body(0x0003, 12, 0), c.account)), kAnswer},
  };
  Bytes lyingPad = request(AlarmBody(0x0001, c.account));
  testcomm::Le16(lyingPad, 10, static_cast<std::uint16_t>((lyingPad.size() - 14) | (7 << 13)));
  cases.push_back({"Blowfish pad count that lies", lyingPad, kEcho});
  Bytes corrupt = request(AlarmBody(0x0001, c.account));
  corrupt[60] ^= 0x5A;
  cases.push_back({"enciphered body altered", corrupt, kEcho});
  Bytes ragged = request(AlarmBody(0x0001, c.account));
  ragged.push_back(0);
  testcomm::Le16(ragged, 10, static_cast<std::uint16_t>((ragged.size() - 14) | (1 << 13)));
  cases.push_back({"enciphered part not whole blocks", ragged, kNoReply});

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes raw = testcomm::Exchange(port_, k.request);
    testcomm::Reply r = testcomm::Parse(raw, cipher.get());
    switch (k.outcome) {
      case kNoReply: EXPECT_TRUE(raw.empty()); break;
      case kEcho: EXPECT_EQ(raw, k.request); break;
      case kEmpty:
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.replyKind, 2);
        EXPECT_TRUE(r.body.empty());
        break;
      case kAnswer:
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.body.size(), 14u);
        EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8003);
        break;
    }
  }
  EXPECT_EQ(queue_.Count(), 0u) << "nothing malformed was queued";
  char account[5];
  std::snprintf(account, sizeof account, "%04X", c.account);
  std::uint16_t status = 0;
  EXPECT_GE(PData::FindSubscriberByAccount(account, kCity, kCsid, status, 0), 0)
      << "the cut registration changed nothing";

  testcomm::Reply r = Send(c, AlarmBody(0x0001, c.account), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
  EXPECT_EQ(r.body[15], 2);
  EXPECT_EQ(queue_.Count(), 1u);
}

TEST_F(CommunicatorDbTest, ConnectionsAreRefusedWhileTheQueueLevelIsRaised) {
  Communicator c;
  Known(c);
  // The readiness the dispatcher gives the listener includes the queue
  // level: not ready while it is above 0.
  PCSDispatcherHooks hooks;
  hooks.csReady = [this] { return queue_.GetAlarmQueueLevel() == kQueueLevelNormal; };
  Listen(0, hooks);
  for (std::size_t i = 0; i < kAlarmQueueCapacity; ++i) {
    AlarmRecPtr rec = MakeAlarmRec();
    rec->flags = kFlagsCommunicatorAlarm;
    ASSERT_EQ(queue_.AddShared(std::move(rec)), kAlarmQueued);
  }
  queue_.SetUnsentCount(kAlarmQueueBacklog);
  ASSERT_EQ(queue_.GetAlarmQueueLevel(), kQueueLevelSendBacklog);

  const auto cipher = c.OwnCipher(kCryptBlowfish);
  const Bytes alarm = testcomm::Request(AlarmBody(0x0001, c.account), cipher.get(), false, c.mac);
  EXPECT_TRUE(testcomm::Exchange(port_, alarm).empty()) << "closed without a reply";
  EXPECT_EQ(queue_.Count(), kAlarmQueueCapacity);

  queue_.SetUnsentCount(0);
  testcomm::Reply r = testcomm::Parse(testcomm::Exchange(port_, alarm), cipher.get());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(testcomm::GetBe16(r.body, 0), 0x8001);
  EXPECT_EQ(queue_.Count(), kAlarmQueueCapacity + 1);
}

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
    station_ = std::make_unique<CentralStation>(timing);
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
  std::unique_ptr<CentralStation> station_;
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

}  // namespace

namespace {

// Once the database was found down, every call skips it; the database
// tester's test is what finds it back, so it must try the database all the
// same, and the dispatcher takes its result.
TEST_F(MainRoadDbTest, DatabaseTestFindsTheDatabaseBackAfterItWasMarkedDown) {
  QueryMaker::setDBValid(false);
  int mirror = 0;
  PData::RequestDatabaseTest(false, mirror);
  ASSERT_TRUE(testsupport::WaitUntil(
      [] { return gpDataTester != nullptr && gpDataTester->GetTestsDone() >= 1; }));
  station_->TestDatabase(true);
  EXPECT_TRUE(station_->IsDatabaseUp());
  EXPECT_TRUE(QueryMaker::getDBValid());
}

}  // namespace

namespace {

// Supervision end to end: a communicator that checked in and then went
// quiet past its interval raises one Comm Fail alarm, its next check-in one
// restoral, and both reach the automation as their lines.
TEST_F(MainRoadDbTest, QuietCommunicatorFailsOnceAndItsCheckInRestoresIt) {
  testsupport::WriteFile(home_.Home() + "ZarnPC.ini", "[NETWORKCFG]\r\nPCSTHISCSROLE_=1\r\n");
  Communicator c;
  Known(c);
  Listen(0, MakeDispatcherHooks(*station_));
  ASSERT_TRUE(pcs_->GetSupervision());
  const auto cipher = c.OwnCipher(kCryptBlowfish);
  const Bytes supervision = WithIds(testcomm::Body(0x0003, 12, 0), c.account);
  ASSERT_TRUE(Send(c, supervision, cipher.get()).ok);  // heard once: now supervised
  // The station writes the check-in after the reply.
  ASSERT_TRUE(testsupport::WaitUntil([&] {
    return dbtest::QueryRows(login_, "SELECT 1 WHERE test_heard('" + std::string(c.macText) +
                                         "')")
               .size() == 1;
  }));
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
