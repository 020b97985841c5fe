#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "foundation/Trace.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"
#include "tests/integration/support/DatabaseRelay.h"
#include "tests/support/TraceLines.h"

// Registrations from new and known communicators: stored with their key
// data, renewed, taking over a substitutable account, refused for an
// account another holds, and the refusal traced for the traced MAC only.
namespace commdbtest {
namespace {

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
  ASSERT_EQ(PData::GetAllSubscriberParams(a.mac, rec, &keys, keysValid).Value(), 1);
  ASSERT_TRUE(keysValid);
  EXPECT_EQ(Bytes(keys.keyData, keys.keyData + 256), a.keyData);
  EXPECT_EQ(rec.city, kCity);
  EXPECT_EQ(rec.csid, kCsid);
  EXPECT_EQ(rec.supervisionSeconds, 90);
  const DbId id = rec.subscriberId;

  // Registered again, now under its own key: the same row.
  const auto own = a.OwnCipher(kCryptBlowfish);
  EXPECT_EQ(result(a, RegistrationBody(a, a.account), own.get()), 0);
  std::uint16_t status = 0;
  EXPECT_EQ(PData::FindSubscriberByMAC(a.macText, status).Value(), id);
  EXPECT_EQ(status, 1);

  // A new MAC takes over an account whose holder is substitutable (3).
  Known(holder);
  ASSERT_TRUE(PData::UpdateSubscriberStatusByMAC(holder.macText, 3));
  const DbId holderId = PData::FindSubscriberByMAC(holder.macText, status).Value();
  EXPECT_EQ(result(newcomer, RegistrationBody(newcomer, holder.account), defaultBf.get()), 0);
  EXPECT_EQ(PData::FindSubscriberByMAC(newcomer.macText, status).Value(), holderId);

  // A new MAC asking for an enabled communicator's account is refused and
  // not stored.
  EXPECT_EQ(result(intruder, RegistrationBody(intruder, a.account), defaultBf.get()), 4);
  EXPECT_EQ(PData::FindSubscriberByMAC(intruder.macText, status).status(), DbStatus::kNotFound);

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

// The look-up of who holds the asked account fails (its call cut in
// mid-call while every other call goes through): that is no answer, so a
// new MAC is not stored and a known one keeps its account; both are
// answered with the database error (1), and register again later.
TEST_F(CommunicatorDbTest, FailedAccountLookUpAnswersDatabaseErrorAndStoresNothing) {
  const dbtest::RelayDataSource source("ZarnPCTestCutAccountLookUp", login_, home_);
  ASSERT_NE(source.Relay(), nullptr);
  dbtest::UseCluster(source.Login());
  PData::DeleteQueryMaker();  // the next call connects through the relay
  Listen(0);
  Communicator newcomer, known;
  Known(known);
  const auto defaultBf = DefaultCipher(kCryptBlowfish);
  const auto own = known.OwnCipher(kCryptBlowfish);
  const std::uint16_t freeAccount = Communicator().account;
  source.Relay()->CutCallsOf("sp_FindSubscriberByAccount");

  testcomm::Reply r = Send(newcomer, RegistrationBody(newcomer, newcomer.account), defaultBf.get());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.body.size(), 54u);
  EXPECT_EQ(r.body[13], 1) << "database error";
  r = Send(known, RegistrationBody(known, freeAccount), own.get());
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.body.size(), 54u);
  EXPECT_EQ(r.body[13], 1) << "database error";
  EXPECT_EQ(queue_.Count(), 0u) << "no registration event";

  source.Relay()->CutCallsOf("");
  std::uint16_t status = 0;
  EXPECT_EQ(PData::FindSubscriberByMAC(newcomer.macText, status).status(), DbStatus::kNotFound);
  SubscriberRec rec;
  ASSERT_TRUE(PData::GetSubscriberRecByMAC(known.mac, rec));
  char account[5];
  std::snprintf(account, sizeof account, "%04X", known.account);
  EXPECT_STREQ(rec.account, account) << "the known MAC kept its account";
  pcs_.reset();
  PData::DeleteQueryMaker();
}

}  // namespace
}  // namespace commdbtest
