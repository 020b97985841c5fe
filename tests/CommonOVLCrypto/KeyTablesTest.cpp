/*
 * Tests the process-wide key tables: the cipher table set from installation settings, a working
 * table that also holds a key fragment, the XOR byte, a generation counter and the AES key
 * derivation. These tables are shared global state, so most tests start with SetCipherKeyMaterial;
 * the first test runs in a fresh process instead. The write functions return the number of bytes
 * written, or 0 when refused, and a refused write leaves the table unchanged. The last test writes
 * the installation key while reader threads copy the table and use one shared cipher.
 */
#include "CommonOVLCrypto/KeyTables.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/Rijndael.h"
#include "tests/support/InstallConf.h"

namespace {

// The ten-byte installation key that most tests write at offset 128.
const unsigned char kInstallKey[10] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};

KeyTable Pattern() { return testsupport::PatternInstallSettings().cipherKeyTable; }

const unsigned char* Fragment() {
  static const std::string fragment = testsupport::PatternInstallSettings().keyFragment;
  return reinterpret_cast<const unsigned char*>(fragment.data());
}

TEST(KeyTablesTest, NothingWorksBeforeTheKeyMaterialIsSet) {
  // Runs in a fresh process, where no test has set the key material yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The threadsafe death-test style runs the block in a fresh child process. Every call must
  // refuse there, returning false, 0 or nullptr, and the child exits 0 only if all of them did.
  EXPECT_EXIT(
      {
        KeyTable table{};
        unsigned char xorKey;
        Rijndael aes;
        const unsigned char material[128] = {};
        unsigned char data[32] = {};
        int length = 16;
        const bool refused = !CipherKeyTable(table) && !WorkingKeyTable(table) && !CipherXorKey(xorKey) &&
                             InstallKeyBytes(kInstallKey, 10, 128) == 0 && SetKeyFragment(Fragment(), 16, 10) == 0 &&
                             DeriveCipherKey(&aes, material, 2) == nullptr &&
                             !Crypt(material, nullptr, nullptr, kCryptXor).Encrypt(data, data, length) &&
                             !Crypt(material, nullptr, nullptr, kCryptAesDerived).Encrypt(data, data, length) &&
                             !Crypt(material, nullptr, nullptr, kCryptAesDerived).Decrypt(data, data, 16, 0);
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KeyTablesTest, InstallKeyBytesWritesOnlyItsBytes) {
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  KeyTable table;
  ASSERT_TRUE(CipherKeyTable(table));
  EXPECT_EQ(table, Pattern());
  // Afterwards the table must equal the pattern table with only bytes 128..137 replaced.
  EXPECT_EQ(InstallKeyBytes(kInstallKey, 10, 128), 10);
  ASSERT_TRUE(CipherKeyTable(table));
  KeyTable expected = Pattern();
  std::memcpy(expected.data() + 128, kInstallKey, 10);
  EXPECT_EQ(table, expected);
  // Refused cases: 10 bytes at 247 run one byte further than at 246, the last offset accepted,
  // along with a negative offset, a zero length and a negative length.
  for (const auto& [length, offset] : {std::pair{10, 247}, std::pair{10, -1}, std::pair{0, 128}, std::pair{-1, 0}}) {
    EXPECT_EQ(InstallKeyBytes(kInstallKey, length, offset), 0) << length << " at " << offset;
  }
  ASSERT_TRUE(CipherKeyTable(table));
  EXPECT_EQ(table, expected);
  EXPECT_EQ(InstallKeyBytes(kInstallKey, 10, 246), 10) << "the last offset that fits";
}

// The generation tells a cipher made on the table that the table changed:
// a new material or an installation key moves it on, the working table's
// fragment and a refused write do not.
TEST(KeyTablesTest, GenerationChangesWithTheCipherTableOnly) {
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  const std::uint64_t first = CipherKeyGeneration();
  EXPECT_NE(first, 0u);
  KeyTable table;
  std::uint64_t generation = 0;
  ASSERT_TRUE(CipherKeyTable(table, generation));
  EXPECT_EQ(generation, first);
  ASSERT_EQ(InstallKeyBytes(kInstallKey, 10, 128), 10);
  const std::uint64_t second = CipherKeyGeneration();
  EXPECT_NE(second, first);
  // A fragment write and the refused install at 250 must both leave the generation at second.
  ASSERT_EQ(SetKeyFragment(Fragment(), 16, 10), 16);
  EXPECT_EQ(InstallKeyBytes(kInstallKey, 10, 250), 0);
  EXPECT_EQ(CipherKeyGeneration(), second);
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  EXPECT_NE(CipherKeyGeneration(), second);
}

TEST(KeyTablesTest, WorkingTableIsTheFileTableWithTheFragmentInEitherOrder) {
  KeyTable expected = Pattern();
  // The working table is the pattern table with the fragment at bytes 10..25. The installation key
  // at 128 is not expected in it.
  std::memcpy(expected.data() + 10, Fragment(), 16);
  for (const bool fragmentFirst : {true, false}) {
    SetCipherKeyMaterial(testsupport::PatternInstallSettings());
    KeyTable working;
    // Fresh material leaves no working table until a fragment is set.
    EXPECT_FALSE(WorkingKeyTable(working));
    if (fragmentFirst) {
      EXPECT_EQ(SetKeyFragment(Fragment(), 16, 10), 16);
    }
    EXPECT_EQ(InstallKeyBytes(kInstallKey, 10, 128), 10);
    if (!fragmentFirst) {
      EXPECT_EQ(SetKeyFragment(Fragment(), 16, 10), 16);
    }
    ASSERT_TRUE(WorkingKeyTable(working));
    EXPECT_EQ(working, expected) << (fragmentFirst ? "fragment first" : "installation key first");
    KeyTable cipher;
    ASSERT_TRUE(CipherKeyTable(cipher));
    EXPECT_EQ(std::memcmp(cipher.data() + 128, kInstallKey, 10), 0);
    EXPECT_EQ(std::memcmp(cipher.data() + 10, Pattern().data() + 10, 16), 0) << "no fragment in the cipher table";
  }
  // 16 bytes at 241 would end past the point where 10 bytes at 246 end, so this write is refused.
  EXPECT_EQ(SetKeyFragment(Fragment(), 16, 241), 0);
  // New key material starts both tables again.
  InstallSettings other = testsupport::PatternInstallSettings();
  other.cipherKeyTable.fill(0x42);
  SetCipherKeyMaterial(other);
  KeyTable table;
  ASSERT_TRUE(CipherKeyTable(table));
  EXPECT_EQ(table, other.cipherKeyTable);
  // New material discards the fragment, so the working table is unavailable again.
  EXPECT_FALSE(WorkingKeyTable(table));
}

TEST(KeyTablesTest, DeriveCipherKeyTakesEveryFourthByteUnderTheMask) {
  InstallSettings settings = testsupport::PatternInstallSettings();
  SetCipherKeyMaterial(settings);
  unsigned char material[128];
  for (int i = 0; i < 128; ++i) material[i] = static_cast<unsigned char>(i);
  Rijndael aes;
  // Code 2 gives a 32-byte key in the Rijndael object's own key work area. With material[i]=i,
  // key[3] is 12 ^ mask[3].
  const unsigned char* key = DeriveCipherKey(&aes, material, 2);
  ASSERT_EQ(key, aes.KeyWorkArea());
  std::vector<unsigned char> first(key, key + 32);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(first[k], (4 * k) ^ settings.deriveMask[k % 4]) << k;
  key = DeriveCipherKey(&aes, material, 2);
  EXPECT_EQ(std::vector<unsigned char>(key, key + 32), first) << "the same key every time";

  // Code 0 gives 16 bytes from every eighth byte, so key[3] is 24 ^ mask[3]. Codes 1 and 3 are
  // refused with nullptr.
  key = DeriveCipherKey(&aes, material, 0);
  ASSERT_NE(key, nullptr);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(key[k], (8 * k) ^ settings.deriveMask[k % 4]) << k;
  EXPECT_EQ(DeriveCipherKey(&aes, material, 1), nullptr);
  EXPECT_EQ(DeriveCipherKey(&aes, material, 3), nullptr);

  settings.deriveMask[2] ^= 0xFF;
  SetCipherKeyMaterial(settings);
  key = DeriveCipherKey(&aes, material, 2);
  // Flipping mask[2] must flip exactly the key bytes with k%4==2, and no others.
  for (int k = 0; k < 32; ++k) EXPECT_EQ(key[k] ^ first[k], k % 4 == 2 ? 0xFF : 0) << k;
}

TEST(KeyTablesTest, ReadersNeverSeeAHalfWrittenInstallationKey) {
  SetCipherKeyMaterial(testsupport::PatternInstallSettings());
  const unsigned char otherKey[10] = {'9', '8', '7', '6', '5', '4', '3', '2', '1', '0'};
  InstallKeyBytes(kInstallKey, 10, 128);
  KeyTable table;
  ASSERT_TRUE(CipherKeyTable(table));
  // One shared type-3 cipher, made once, serves every reader thread.
  const Crypt shared(table.data() + 128, nullptr, nullptr, kCryptAesDerived);
  // torn counts table copies whose bytes 128..137 match neither key. broken counts encrypt/decrypt
  // round trips through the shared cipher that fail or come back wrong.
  std::atomic<int> torn{0}, broken{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        KeyTable seen;
        CipherKeyTable(seen);
        if (std::memcmp(seen.data() + 128, kInstallKey, 10) != 0 && std::memcmp(seen.data() + 128, otherKey, 10) != 0) {
          ++torn;
        }
        unsigned char message[48] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i)};
        unsigned char cipher[48];
        // Twenty bytes of padded AES must encipher to 32, which are then deciphered in place.
        int length = 20;
        if (!shared.Encrypt(cipher, message, length) || length != 32 || !shared.Decrypt(cipher, cipher, 32, 0) ||
            std::memcmp(cipher, message, 20) != 0) {
          ++broken;
        }
      }
    });
  }
  // The writer alternates the two keys while the readers run, starting with otherKey.
  for (int i = 0; i < 300; ++i) InstallKeyBytes(i % 2 ? kInstallKey : otherKey, 10, 128);
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(broken, 0);
}

}  // namespace
