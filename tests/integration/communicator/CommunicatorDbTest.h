#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

#include "CentralStation/Alarms/AlarmQueue.h"
#include "CentralStation/Listeners/PCSListener.h"
#include "CentralStation/Listeners/PCSProtocol.h"
#include "CentralStation/Receiver/EngineSettings.h"
#include "CommonOVLCrypto/Crypt.h"
#include "data/PData.h"
#include "platform/Clock.h"
#include "tests/CentralStation/support/ListenerEngine.h"
#include "tests/CentralStation/support/TestCommunicator.h"
#include "tests/integration/support/DbTestEnv.h"
#include "tests/support/EngineGlobalsGuard.h"
#include "tests/support/TempHome.h"

// The communicator path end to end: the test communicator over loopback TCP
// (and UDP) to the real listener, whose look-ups and registrations go to the
// test cluster. Every communicator and account is made by the test itself
// with a MAC and account of its own in the cluster, so tests never meet.
// The Communicator*DbTest files share what is here; their tests are of one
// suite, so the fixture is one class for all of them.
namespace commdbtest {

using enginetest::DefaultCipher;
using testcomm::Bytes;

inline constexpr std::uint16_t kCity = 0x0071;
inline constexpr std::uint16_t kCsid = 0x0072;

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

inline Bytes WithIds(Bytes body, std::uint16_t account) {
  testcomm::Be16(body, 2, kCity);
  testcomm::Be16(body, 4, kCsid);
  testcomm::Be16(body, 6, account);
  return body;
}

// A registration (type 5, 292 bytes): supervision 90 s and the key data.
inline Bytes RegistrationBody(const Communicator& c, std::uint16_t account) {
  Bytes b = WithIds(testcomm::Body(0x0005, 292, 280), account);
  const std::uint8_t supervision[4] = {0, 0, 1, 30};
  std::memcpy(&b[24], supervision, 4);
  std::memcpy(&b[36], c.keyData.data(), 256);
  return b;
}

// A 41-byte alarm body (type 0x0001 or 0x0201): panel ids, a Contact ID
// event, the ACK token 0xBEEF, bytes 27-34 that the receiver overwrites, a
// delay of 30 s.
inline Bytes AlarmBody(std::uint16_t type, std::uint16_t account) {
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
    enginetest::UseListenerEngine(0, queue_, globals_);
    dbtest::InstallTestKeys(home_);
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
    ASSERT_TRUE(PData::RegisterSubscriber(c.macText, RegistrationBody(c, c.account).data()).Ok());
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

}  // namespace commdbtest
