#include <gtest/gtest.h>

#include <string>

#include "CommonOVLCrypto/KeyTables.h"
#include "tests/integration/communicator/CommunicatorDbTest.h"

// Which key material each message is understood under: the default
// material with the installed key, a communicator's own key data, and the
// ciphers of each direct mode.
namespace commdbtest {
namespace {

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

}  // namespace
}  // namespace commdbtest
