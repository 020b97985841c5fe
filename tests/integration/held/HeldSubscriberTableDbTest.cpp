#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "data/QueryMaker.h"
#include "data/SubscriberCalls.h"
#include "data/SubscriberSync.h"
#include "platform/SteadyClock.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"

namespace commdbtest {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Far below the receiver's statement time-out (30 s), which is all that
// bounded a wait on a held table before; far above the procedures' lock
// time-out (2 s), so that a loaded machine passes.
constexpr auto kBound = 10s;

// The engine's subscriber table and deferred check-ins.
struct EngineData {
  EngineData(SubscriberSync::Timing timing, const platform::SteadyClock& clock) {
    PData::CreateSubscriberTable(timing, clock);
    PData::CreateDeferredCheckIns();
  }
  ~EngineData() {
    PData::FreeDeferredCheckIns();
    PData::FreeSubscriberTable();
  }
};

// Another session holds the subscriber table in access exclusive mode (a
// schema change, a VACUUM FULL): the engine's table in memory answers on,
// though its refresh can read nothing; a look-up that still goes to the
// database, and a registration, fail within the lock time-out, and the
// registration stores nothing.
TEST_F(CommunicatorDbTest, AHeldTableAnswersOnAndWhatGoesToTheDatabaseFailsWithinItsBound) {
  platform::ManualSteadyClock clock;
  SubscriberSync::Timing timing;
  timing.period = 0ms;  // reads only when asked
  EngineData engine(timing, clock);
  Communicator known, newcomer;
  Known(known);
  Listen(0);
  const auto own = known.OwnCipher(kCryptBlowfish);
  auto acknowledged = [&](const Crypt* cipher) {
    const testcomm::Reply r = Send(known, AlarmBody(0x0001, known.account), cipher);
    return r.ok && r.body.size() == 16;
  };
  ASSERT_TRUE(acknowledged(own.get()));
  QueryMaker other;
  std::uint16_t status = 0;
  const DbId knownId = other.Subscribers().FindSubscriberByMACDB(known.macText, status).Value();

  dbtest::OpenTransaction hold(login_, "SELECT test_hold_subscribers()");
  ASSERT_TRUE(hold.Ran());
  auto within = [](auto call) {
    const Steady::time_point start = Steady::now();
    call();
    return Steady::now() - start < kBound;
  };

  // The table's last good read is too old to answer on; its refresh waits
  // out the lock and is late, which keeps the table answering.
  clock.Advance(6s);
  EXPECT_TRUE(within([] { EXPECT_FALSE(PData::RefreshSubscriberTable()); }));
  EXPECT_TRUE(acknowledged(own.get())) << "answered from the table during the hold";

  SubscriberRec rec;
  SubscriberKeys keys;
  bool keysValid = false;
  EXPECT_TRUE(within([&] {
    EXPECT_EQ(other.Subscribers().GetAllSubscriberParams(known.mac, rec, &keys, keysValid).status(),
              DbStatus::kFailed);
  })) << "the look-up by MAC in the database";
  EXPECT_TRUE(within([&] { EXPECT_FALSE(PData::GetSubscriberRecByMAC(known.mac, rec)); }));
  std::int16_t restore = 0;
  EXPECT_TRUE(within([&] {
    EXPECT_FALSE(PData::UpdateLastHeardBySubId(knownId, "10.0.0.1", "1.2.3", restore, u"", 0, 0));
  })) << "the last-heard update";

  // Registrations during the hold: answered with the database error, in
  // the bound, and nothing stored.
  const auto defaultBf = DefaultCipher(kCryptBlowfish);
  EXPECT_TRUE(within([&] {
    EXPECT_EQ(Send(newcomer, RegistrationBody(newcomer, newcomer.account), defaultBf.get()).body.at(13),
              kRegistrationDatabaseError);
  })) << "a new communicator";
  Communicator renewed = known;
  for (std::uint8_t& b : renewed.keyData) b = static_cast<std::uint8_t>(b ^ 0x5A);
  EXPECT_TRUE(within([&] {
    EXPECT_EQ(Send(known, RegistrationBody(renewed, known.account), own.get()).body.at(13),
              kRegistrationDatabaseError);
  })) << "a known one with new key data";
  EXPECT_TRUE(within([&] {
    EXPECT_EQ(other.Subscribers()
                  .SaveSubscriber(newcomer.macText, 0,
                                  RegistrationBody(newcomer, newcomer.account).data(), DbId::None())
                  .status(),
              DbStatus::kFailed);
  })) << "the registration's save itself";
  EXPECT_TRUE(acknowledged(own.get())) << "still the table's, under the key it holds";

  hold.End();
  EXPECT_EQ(other.Subscribers().FindSubscriberByMACDB(newcomer.macText, status).status(),
            DbStatus::kNotFound);
  ASSERT_TRUE(PData::RefreshSubscriberTable());
  const auto renewedKey = renewed.OwnCipher(kCryptBlowfish);
  EXPECT_TRUE(acknowledged(own.get())) << "the key data as before the hold";
  EXPECT_FALSE(acknowledged(renewedKey.get()));
}

}  // namespace
}  // namespace commdbtest
