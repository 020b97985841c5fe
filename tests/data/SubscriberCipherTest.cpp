/*
 * Tests how subscriber keys and installer keys are enciphered for storage. Before each test, the
 * fixture writes install settings with random keys into a temporary home and loads them as the
 * cipher key material. Seal builds a stored value as the data layer would, so the tests can feed
 * in values whose size is right but whose plain length or content is wrong. They then check that
 * decryption refuses such values and leaves its output untouched.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "data/SubscriberCipher.h"
#include "foundation/InstallSettings.h"
#include "tests/support/TempHome.h"

namespace {

class SubscriberCipherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string path = home_.Etc() + "install.conf";
    ASSERT_TRUE(WriteInstallSettingsWithRandomKeys(path).ok());
    ASSERT_TRUE(ReadInstallSettings(path, settings_).ok());
    SetCipherKeyMaterial(settings_);
    SetKeyFragment(reinterpret_cast<const unsigned char*>(settings_.keyFragment.data()), 16, 10);
  }
  // A stored value: vector, then `plain` enciphered as the data layer does.
  std::vector<std::uint8_t> Seal(const std::vector<std::uint8_t>& plain) {
    KeyTable table;
    EXPECT_TRUE(WorkingKeyTable(table));
    // A fixed IV makes the sealed output repeatable; it is stored in front of the ciphertext.
    std::uint8_t iv[16] = {1, 2, 3};
    Crypt aes(table.data() + kKeyTableUpperHalf, nullptr, nullptr, kCryptAesDerived, iv);
    // Room for the 16-byte IV, the plain text and up to 16 bytes of padding; the vector is then
    // cut to 16 plus length.
    std::vector<std::uint8_t> out(16 + plain.size() + 16);
    int length = static_cast<int>(plain.size());
    EXPECT_TRUE(aes.Encrypt(out.data() + 16, plain.data(), length));
    std::memcpy(out.data(), iv, 16);
    out.resize(16 + length);
    return out;
  }
  testsupport::TempHome home_;
  InstallSettings settings_;
};

TEST_F(SubscriberCipherTest, SecureBlobRoundTripsToKeyAndSchedule) {
  std::uint8_t key[256];
  // Key bytes follow i * 13 + 1 modulo 256, so no two of the 256 are equal.
  for (int i = 0; i < 256; ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::uint8_t blob[kSecureKeyBlobSize];
  ASSERT_TRUE(EncryptSubscriberKey(key, blob));
  SubscriberKeys keys;
  ASSERT_TRUE(DecryptSubscriberKeys(blob, keys));
  EXPECT_EQ(0, std::memcmp(keys.keyData, key, sizeof key));
  SubscriberKeys expected;
  MakeBlowfishSchedule(key, expected);
  // Decrypting also builds the Blowfish schedule, equal to one made directly from the key.
  EXPECT_EQ(0, std::memcmp(keys.sBoxes, expected.sBoxes, sizeof keys.sBoxes));
  EXPECT_EQ(0, std::memcmp(keys.pArray, expected.pArray, sizeof keys.pArray));
  // The schedule depends on the key's upper half only.
  key[0] ^= 0xFF;
  SubscriberKeys lowerChanged;
  MakeBlowfishSchedule(key, lowerChanged);
  EXPECT_EQ(0, std::memcmp(lowerChanged.pArray, expected.pArray, sizeof expected.pArray));
}

TEST_F(SubscriberCipherTest, BlobsWithTheWrongPlainLengthGiveNoKeys) {
  SubscriberKeys keys;
  std::memset(keys.keyData, 0x5A, sizeof keys.keyData);
  // The sealed value has the size of a real blob, so only the plain length, checked after
  // deciphering, can tell them apart; 0x5A checks that keys is left as it was.
  std::vector<std::uint8_t> sealed = Seal(std::vector<std::uint8_t>(271, 7));  // one byte of padding
  ASSERT_EQ(sealed.size(), kSecureKeyBlobSize);
  EXPECT_FALSE(DecryptSubscriberKeys(sealed.data(), keys));
  EXPECT_EQ(keys.keyData[0], 0x5A);
}

TEST_F(SubscriberCipherTest, InstallerKeyRoundTripsAndBadValuesGiveNoKey) {
  std::uint8_t stored[kStoredInstallerKeySize];
  ASSERT_TRUE(EncryptInstallerKey("A1B2C3D4E5", stored));
  char out[11] = "unchanged";
  ASSERT_TRUE(DecryptInstallerKey(stored, out));
  EXPECT_STREQ(out, "A1B2C3D4E5");

  // Both values seal to the stored size: one is a character too long, and the other is ten
  // unprintable bytes.
  std::vector<std::uint8_t> elevenBytes = Seal(std::vector<std::uint8_t>(11, 'k'));
  std::vector<std::uint8_t> unprintable = Seal(std::vector<std::uint8_t>(10, 0x01));
  for (const auto* bad : {&elevenBytes, &unprintable}) {
    ASSERT_EQ(bad->size(), static_cast<std::size_t>(kStoredInstallerKeySize));
    char key[11] = "";
    EXPECT_FALSE(DecryptInstallerKey(bad->data(), key));
    // A refused key leaves the output as the caller gave it.
    EXPECT_STREQ(key, "");
  }
}

}  // namespace
