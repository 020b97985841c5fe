/*
 * Tests the sealing of status-link texts by CryptProtectSVCMON. A sender and a receiver share one
 * entropy table but keep separate manual clocks and ports. A payload sealed by one opens at the
 * other only when the clocks are within five seconds in the same minute and both ports pick the
 * same entropy. `Opens` sets both clocks and both ports before each round trip. Other tests build
 * a record by hand (a six-byte stamp, the text and a CRC) and seal it with
 * `platform::MachineProtect` to check what `DecryptData` verifies after opening.
 */
#include "CommonSVCMonComm/CryptProtectSVCMON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "foundation/Crc16.h"
#include "platform/Clock.h"
#include "platform/MachineProtect.h"
#include "tests/CommonSVCMonComm/StatusTestSupport.h"

namespace {

using std::chrono::seconds;
using std::chrono::sys_days;
using namespace std::chrono_literals;

// 12:00:00 UTC on a fixed day.
std::chrono::system_clock::time_point Noon() {
  // Starts on a whole minute, so offsets 0 to 59 s stay in one minute and +60 s crosses into the
  // next.
  return sys_days{std::chrono::year{2026} / 3 / 14} + 12h;
}

class CryptProtectSVCMONTest : public ::testing::Test {
 protected:
  // Declared before `sender_` and `receiver_`, which take `home_.Entropy()` at construction;
  // members initialise in declaration order.
  statustest::LinkHome home_;
  // The sender and receiver have separate clocks so a test can skew one against the other.
  platform::ManualClock senderClock_{Noon()};
  platform::ManualClock receiverClock_{Noon()};
  CryptProtectSVCMON sender_{home_.Entropy(), senderClock_};
  CryptProtectSVCMON receiver_{home_.Entropy(), receiverClock_};

  // Whether a text sent at `sent` on port `sendPort` opens at `read` on
  // port `readPort`.
  bool Opens(std::chrono::system_clock::time_point sent, std::chrono::system_clock::time_point read,
             int sendPort = 2200, int readPort = 2200) {
    senderClock_.Set(sent);
    receiverClock_.Set(read);
    sender_.SetPort(sendPort);
    receiver_.SetPort(readPort);
    std::string payload, text;
    // A failed seal, such as on port 0, counts as not opening.
    if (!sender_.EncryptData("CMD=STATUS;", payload)) return false;
    return receiver_.DecryptData(payload, text) && text == "CMD=STATUS;";
  }
};

TEST_F(CryptProtectSVCMONTest, TimeWindowIsTheSameMinuteWithinFiveSeconds) {
  EXPECT_TRUE(Opens(Noon(), Noon()));
  // A gap of 5 s opens in either direction, while the gap of 6 s below does not.
  EXPECT_TRUE(Opens(Noon() + 10s, Noon() + 15s));
  EXPECT_TRUE(Opens(Noon() + 15s, Noon() + 10s));
  EXPECT_FALSE(Opens(Noon() + 10s, Noon() + 16s));
  // One second apart, but the minute differs.
  EXPECT_FALSE(Opens(Noon() + 59s, Noon() + 60s));
  // The seconds and minute match but the hour differs, so the hour is compared too.
  EXPECT_FALSE(Opens(Noon(), Noon() + 1h));
}

TEST_F(CryptProtectSVCMONTest, PortChoosesTheEntropy) {
  // Ports 5 and 133 differ by 128 and choose the same table offset.
  EXPECT_TRUE(Opens(Noon(), Noon(), 5, 133));  // both offset 5
  EXPECT_FALSE(Opens(Noon(), Noon(), 5, 6));
  EXPECT_FALSE(Opens(Noon(), Noon(), 0, 0));

  std::string payload, text;
  receiver_.SetPort(0);
  // A failed seal leaves the payload empty.
  EXPECT_FALSE(receiver_.EncryptData("CMD=STATUS;", payload));
  EXPECT_TRUE(payload.empty());
  sender_.SetPort(7);
  ASSERT_TRUE(sender_.EncryptData("CMD=STATUS;", payload));
  // A receiver left on port 0 cannot open what port 7 sealed.
  EXPECT_FALSE(receiver_.DecryptData(payload, text));
}

TEST_F(CryptProtectSVCMONTest, EntropyIsSixteenTableBytesAndAZero) {
  std::array<std::uint8_t, CryptProtectSVCMON::kEntropySize> entropy{};
  EXPECT_FALSE(sender_.GetEntropy(entropy, 0));
  // Port 0x83 takes the 16 table bytes that start at offset 3.
  ASSERT_TRUE(sender_.GetEntropy(entropy, 0x80 + 3));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(entropy[i], home_.Entropy()[3 + i]);
  EXPECT_EQ(entropy[16], 0);
  ASSERT_TRUE(sender_.GetEntropy(entropy, 127));
  // Port 127 reads up to table byte 142, so the table holds at least 143 bytes.
  EXPECT_EQ(entropy[15], home_.Entropy()[142]);
}

TEST_F(CryptProtectSVCMONTest, RecordWithSwappedCrcBytesFailsAfterOpening) {
  const std::string body = "CMD=STATUS;";
  // This stamp is accepted by the receiver, whose clock is still at Noon, so only the CRC decides
  // below.
  std::string record = {26, 3, 14, 12, 0, 0};
  record += body;
  const std::uint16_t crc =
      CalcCRC16(reinterpret_cast<const std::uint8_t*>(record.data()), record.size());
  // If the CRC's two bytes were equal, swapping them would change nothing and the test would prove
  // nothing.
  ASSERT_NE(crc & 0xFF, crc >> 8);
  std::array<std::uint8_t, CryptProtectSVCMON::kEntropySize> entropy{};
  ASSERT_TRUE(receiver_.GetEntropy(entropy, 2200));
  const std::string entropyText(reinterpret_cast<const char*>(entropy.data()), entropy.size());
  platform::MachineProtect machine;
  receiver_.SetPort(2200);

  for (const bool swapped : {false, true}) {
    std::string sent = record;
    // The unswapped record stores the low byte first.
    sent.push_back(static_cast<char>(swapped ? crc >> 8 : crc & 0xFF));
    sent.push_back(static_cast<char>(swapped ? crc & 0xFF : crc >> 8));
    std::string payload, text;
    // The record is sealed with the description and entropy the receiver opens with, so opening
    // always succeeds.
    ASSERT_TRUE(machine.Protect(sent, "This is a description", entropyText, payload));
    EXPECT_EQ(receiver_.DecryptData(payload, text), !swapped);
    // A failed check leaves the text empty.
    EXPECT_EQ(text, swapped ? "" : body);
  }
}

TEST_F(CryptProtectSVCMONTest, ChangedOrShortPayloadsFail) {
  sender_.SetPort(2200);
  receiver_.SetPort(2200);
  std::string payload, text;
  ASSERT_TRUE(sender_.EncryptData("CMD=STATUS;", payload));
  std::string changed = payload;
  changed[changed.size() / 2] ^= 0x01;
  EXPECT_FALSE(receiver_.DecryptData(changed, text));
  // A prefix of 20 bytes must fail, as must an empty payload.
  EXPECT_FALSE(receiver_.DecryptData(payload.substr(0, 20), text));
  EXPECT_FALSE(receiver_.DecryptData("", text));
  // A record shorter than its stamp and CRC, though protected correctly.
  std::array<std::uint8_t, CryptProtectSVCMON::kEntropySize> entropy{};
  ASSERT_TRUE(receiver_.GetEntropy(entropy, 2200));
  std::string tiny;
  // The three bytes are fewer than the 6-byte stamp plus the 2-byte CRC.
  ASSERT_TRUE(platform::MachineProtect().Protect(
      "abc", "This is a description",
      std::string(reinterpret_cast<const char*>(entropy.data()), entropy.size()), tiny));
  EXPECT_FALSE(receiver_.DecryptData(tiny, text));
}

TEST_F(CryptProtectSVCMONTest, PayloadMustFitAFrame) {
  sender_.SetPort(2200);
  std::string payload;
  // The protection adds 52 bytes to the record's stamp, text and CRC.
  EXPECT_TRUE(sender_.EncryptData(std::string(999 - 52 - 8, 'x'), payload));
  EXPECT_LE(payload.size(), 999u);
  EXPECT_FALSE(sender_.EncryptData(std::string(999 - 52 - 7, 'x'), payload));
  EXPECT_TRUE(payload.empty());
}

TEST_F(CryptProtectSVCMONTest, PayloadOfAnotherMachineKeyFails) {
  sender_.SetPort(2200);
  std::string payload, text;
  ASSERT_TRUE(sender_.EncryptData("CMD=STATUS;", payload));
  statustest::LinkHome other;  // another machine key, now in force
  // This object shares the receiver's clock, so only the key differs.
  CryptProtectSVCMON elsewhere(other.Entropy(), receiverClock_);
  elsewhere.SetPort(2200);
  EXPECT_FALSE(elsewhere.DecryptData(payload, text));
}

}  // namespace
