/*
 * Checks the Crypt cipher wrapper through its own round trips and against OpenSSL's AES-256-CBC,
 * which serves as the reference. The fixture's SetUp installs the pattern installation settings as
 * cipher key material before each test. Crypt needs that material first, because the XOR byte and
 * the derived-key mask come from it. Buffers come from Pattern, so each can be rebuilt from its
 * size and seed. Output buffers are larger than any expected result or pre-filled with a marker,
 * so a write past the reported length shows up. Each cipher type is judged by the length Encrypt
 * reports, by a match with the reference, and by what Decrypt refuses without writing.
 */
#include "CommonOVLCrypto/Crypt.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "CommonOVLCrypto/KeyTables.h"
#include "Hex.h"
#include "tests/support/InstallConf.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Byte i is i*31+seed cut to one byte, so seed 7 gives 7, 38, 69 and so on. Equal sizes with
// different seeds therefore give different buffers.
Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(i * 31 + seed);
  return b;
}

// AES-256-CBC through OpenSSL with its own padding on or off: the reference.
Bytes ReferenceCbc(const Bytes& key, const unsigned char* iv, const Bytes& data, bool pad) {
  // The unique_ptr frees the OpenSSL context on return.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Padding adds 1 to 16 bytes, so one extra block is always enough room. With padding off, only
  // whole blocks are written.
  Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv);
  EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0);
  EVP_EncryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail);
  // n+tail is what was actually written: 40 padded bytes give 32 bytes from Update and 16 from
  // Final, 48 in all.
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// The key the derivation must give: every 4th material byte under the mask.
Bytes ExpectedDerivedKey(const Bytes& material) {
  const auto mask = testsupport::PatternInstallSettings().deriveMask;
  Bytes key(32);
  // For example, key[1] = material[4] ^ mask[1]. Only material[0..124] is read, so 128 bytes of
  // material is enough.
  for (int k = 0; k < 32; ++k) key[k] = material[4 * k] ^ mask[k % 4];
  return key;
}

// SetUp reinstalls the shared key material before every test. material_ is the 128-byte Blowfish
// key or AES material, and aesKey_ is the 32-byte key for the given-key type.
class CryptTest : public ::testing::Test {
 protected:
  void SetUp() override { SetCipherKeyMaterial(testsupport::PatternInstallSettings()); }
  const Bytes material_ = Pattern(128, 7);
  const Bytes aesKey_ = Pattern(32, 99);
};

TEST_F(CryptTest, LengthsAndRoundTripsOfEveryType) {
  struct Case {
    int type, length, enciphered;
  };
  // XOR keeps the length. Blowfish rounds up to a multiple of 8 (1→8, 17→24), with 0 staying 0.
  // AES-derived always adds 1 to 16 padding bytes (0→16, 16→32, 32→48). The given-key type and the
  // unnamed types 0 and 5 are expected to keep the length.
  const Case cases[] = {
      {kCryptXor, 0, 0},         {kCryptXor, 17, 17},        {kCryptBlowfish, 0, 0},
      {kCryptBlowfish, 1, 8},    {kCryptBlowfish, 15, 16},   {kCryptBlowfish, 16, 16},
      {kCryptBlowfish, 17, 24},  {kCryptBlowfish, 30, 32},   {kCryptAesDerived, 0, 16},
      {kCryptAesDerived, 1, 16}, {kCryptAesDerived, 15, 16}, {kCryptAesDerived, 16, 32},
      {kCryptAesDerived, 17, 32}, {kCryptAesDerived, 30, 32}, {kCryptAesDerived, 32, 48},
      {kCryptAesGivenKey, 17, 17}, {0, 17, 17},             {5, 16, 16},
  };
  for (const Case& c : cases) {
    // Only the given-key type takes the 32-byte key. Every other type gets the 128-byte material.
    const Crypt crypt(c.type == kCryptAesGivenKey ? aesKey_.data() : material_.data(), nullptr, nullptr, c.type);
    const Bytes plain = Pattern(static_cast<std::size_t>(c.length), 1);
    // The largest expected result is 48 bytes, so cipher[length] stays inside these 64 bytes and
    // must still hold the 0xEE marker.
    Bytes cipher(64, 0xEE);
    int length = c.length;
    ASSERT_TRUE(crypt.Encrypt(cipher.data(), plain.data(), length)) << c.type << "/" << c.length;
    EXPECT_EQ(length, c.enciphered) << c.type << "/" << c.length;
    EXPECT_EQ(cipher[static_cast<std::size_t>(length)], 0xEE) << "written past the result";
    // The given-key type passes 17 bytes through unchanged, and types 0 and 5 are not expected to
    // change data, so only these three types must alter it.
    const bool changes = c.type == kCryptXor || c.type == kCryptBlowfish || c.type == kCryptAesDerived;
    if (changes && c.length > 0) {
      EXPECT_NE(std::memcmp(cipher.data(), plain.data(), plain.size()), 0) << c.type << "/" << c.length;
    }
    Bytes back(64);
    // A skip of 0 asks for every deciphered byte.
    ASSERT_TRUE(crypt.Decrypt(back.data(), cipher.data(), length, 0)) << c.type << "/" << c.length;
    // Only plain.size() bytes are compared, so padding left in back is not checked.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin())) << c.type << "/" << c.length;
  }
}

TEST_F(CryptTest, XorUsesTheInstallationByte) {
  // The key pointer is null because the XOR type takes its byte from the installed settings.
  const Crypt crypt(nullptr, nullptr, nullptr, kCryptXor);
  const Bytes plain = Pattern(5, 3);
  Bytes out(5);
  int length = 5;
  ASSERT_TRUE(crypt.Encrypt(out.data(), plain.data(), length));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], plain[i] ^ testsupport::PatternInstallSettings().xorKey);
}

TEST_F(CryptTest, AesDerivedMatchesTheReferenceWithItsIv) {
  const unsigned char iv[16] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const unsigned char zeroIv[16] = {};
  const Bytes plain = Pattern(40, 5);
  // The first pass uses an explicit IV. The second passes null, which must behave like an all-zero
  // IV.
  for (const unsigned char* givenIv : {static_cast<const unsigned char*>(iv), static_cast<const unsigned char*>(nullptr)}) {
    const Crypt crypt(material_.data(), nullptr, nullptr, kCryptAesDerived, givenIv);
    Bytes out(48);
    int length = 40;
    ASSERT_TRUE(crypt.Encrypt(out.data(), plain.data(), length));
    // With padding on, 40 plaintext bytes become 48 bytes in both Crypt and the reference.
    EXPECT_EQ(ToHex(out), ToHex(ReferenceCbc(ExpectedDerivedKey(material_), givenIv ? iv : zeroIv, plain, true)));
  }
}

TEST_F(CryptTest, AesGivenKeyHandsTheByteLengthOverAsBits) {
  const unsigned char iv[16] = {0xFF};
  const Crypt crypt(aesKey_.data(), nullptr, nullptr, kCryptAesGivenKey, iv);
  const Bytes plain = Pattern(256, 11);
  struct Case {
    int length;
    std::size_t enciphered;  // bytes at the front, length / 128 blocks
  };
  // Encrypt hands the byte count over as a bit count, so only length/128 whole blocks are
  // enciphered: 40 gives 0 blocks, 255 gives 1 (16 bytes) and 256 gives 2 (32 bytes).
  for (const Case c : {Case{40, 0}, Case{255, 16}, Case{256, 32}}) {
    const Bytes data(plain.begin(), plain.begin() + c.length);
    Bytes out(static_cast<std::size_t>(c.length));
    int length = c.length;
    ASSERT_TRUE(crypt.Encrypt(out.data(), data.data(), length));
    EXPECT_EQ(length, c.length);
    // front is the enciphered prefix. It is compared with the unpadded reference under a zero IV,
    // even though the IV given was 0xFF.
    const Bytes front(data.begin(), data.begin() + static_cast<long>(c.enciphered));
    const unsigned char zeroIv[16] = {};
    EXPECT_EQ(ToHex(out.data(), c.enciphered), ToHex(ReferenceCbc(aesKey_, zeroIv, front, false)))
        << "zero IV whatever was given";
    EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(c.enciphered), out.end(),
                           data.begin() + static_cast<long>(c.enciphered)))
        << "the rest passes unchanged";
    // Decrypting in place over the full length must restore the whole input, both the enciphered
    // prefix and the untouched tail.
    ASSERT_TRUE(crypt.Decrypt(out.data(), out.data(), c.length, 0));
    EXPECT_EQ(out, data);
  }
}

TEST_F(CryptTest, DecryptDropsSkippedBytesInPlace) {
  for (const int type : {1, 2, 3, 8, 0}) {
    const Crypt crypt(type == kCryptAesGivenKey ? aesKey_.data() : material_.data(), nullptr, nullptr, type);
    const Bytes plain = Pattern(512, 2);
    // 528 bytes leave room for 512 bytes plus one 16-byte padding block.
    Bytes buffer(528);
    int length = 512;
    ASSERT_TRUE(crypt.Encrypt(buffer.data(), plain.data(), length));
    // With skip 6, the in-place Decrypt must move plaintext bytes 6..511 to the start of the
    // buffer, for each listed type.
    ASSERT_TRUE(crypt.Decrypt(buffer.data(), buffer.data(), length, 6)) << type;
    EXPECT_TRUE(std::equal(plain.begin() + 6, plain.end(), buffer.begin())) << type;
  }
}

TEST_F(CryptTest, RefusesBadLengthsAndSkipsWritingNothing) {
  const Crypt blowfish(material_.data(), nullptr, nullptr, kCryptBlowfish);
  const Crypt aes(material_.data(), nullptr, nullptr, kCryptAesDerived);
  const Crypt given(aesKey_.data(), nullptr, nullptr, kCryptAesGivenKey);
  const Crypt plain(nullptr, nullptr, nullptr, 0);
  struct Case {
    const char* what;
    const Crypt& crypt;
    int length, skip;
  };
  // Each case is refused for one reason: a partial block, empty AES data (padded ciphertext is
  // never empty), a length over 1499 (1504 is whole blocks, so only the limit refuses it), a skip
  // past the length, a negative skip or a negative length.
  const Case cases[] = {
      {"Blowfish part block", blowfish, 12, 0}, {"AES part block", aes, 15, 0},
      {"AES empty", aes, 0, 0},                 {"AES over 1499", aes, 1504, 0},
      {"given key over 1499", given, 1500, 0},  {"skip past length", aes, 16, 17},
      {"negative skip", blowfish, 8, -1},       {"negative length", plain, -1, 0},
      {"copy skip past length", plain, 4, 5},
  };
  for (const Case& c : cases) {
    Bytes in(1600, 0x11), out(1600, 0x22);
    EXPECT_FALSE(c.crypt.Decrypt(out.data(), in.data(), c.length, c.skip)) << c.what;
    // A refusal must leave both buffers exactly as they were.
    EXPECT_EQ(in, Bytes(1600, 0x11)) << c.what;
    EXPECT_EQ(out, Bytes(1600, 0x22)) << c.what;
  }
  Bytes out(16, 0x22);
  int length = -1;
  EXPECT_FALSE(aes.Encrypt(out.data(), out.data(), length));
}

TEST_F(CryptTest, BadPaddingStillDeliversTheDecipheredBytes) {
  const Crypt crypt(material_.data(), nullptr, nullptr, kCryptAesDerived);
  Bytes plain = Pattern(32, 9);
  plain[31] = 0;  // so the cut ciphertext below ends in a bad padding
  Bytes cipher(48);
  int length = 32;
  ASSERT_TRUE(crypt.Encrypt(cipher.data(), plain.data(), length));
  Bytes out(32);
  // Passing 32 of the 48 ciphertext bytes leaves a final block that is not valid padding. Decrypt
  // still returns true and writes all 32 deciphered bytes, and only Pkcs7PlainLength reports the
  // bad data.
  ASSERT_TRUE(crypt.Decrypt(out.data(), cipher.data(), 32, 0));
  EXPECT_EQ(out, plain);
  EXPECT_EQ(Pkcs7PlainLength(out.data(), 32), kRijndaelBadData);
}

TEST_F(CryptTest, OtherKeysAndIvsDoNotDecipher) {
  const Bytes plain = Pattern(32, 4);
  Bytes otherMaterial = material_;
  otherMaterial[8] ^= 1;  // a byte the derivation takes
  const unsigned char iv[16] = {1};
  struct Case {
    const char* what;
    int type;
    const unsigned char *encryptKey, *decryptKey, *decryptIv;
    bool firstBlockOnly;
  };
  const Bytes otherBlowfish = Pattern(128, 8);
  // A wrong Blowfish key or wrong AES material garbles both blocks. A wrong IV in CBC only garbles
  // the first block, since the second block is chained from the first block's ciphertext.
  const Case cases[] = {
      {"Blowfish key", kCryptBlowfish, material_.data(), otherBlowfish.data(), nullptr, false},
      {"AES material", kCryptAesDerived, material_.data(), otherMaterial.data(), nullptr, false},
      {"AES IV", kCryptAesDerived, material_.data(), material_.data(), iv, true},
  };
  for (const Case& c : cases) {
    const Crypt encrypt(c.encryptKey, nullptr, nullptr, c.type);
    // decryptIv null means the default IV that encrypt also used.
    const Crypt decrypt(c.decryptKey, nullptr, nullptr, c.type, c.decryptIv);
    Bytes cipher(48);
    int length = 32;
    ASSERT_TRUE(encrypt.Encrypt(cipher.data(), plain.data(), length));
    Bytes out(48);
    ASSERT_TRUE(decrypt.Decrypt(out.data(), cipher.data(), length, 0));
    EXPECT_NE(std::memcmp(out.data(), plain.data(), 16), 0) << c.what;
    // The second block must match exactly when, and only when, the case expects only the first
    // block to differ.
    EXPECT_EQ(std::memcmp(out.data() + 16, plain.data() + 16, 16) == 0, c.firstBlockOnly) << c.what;
  }
  // Material bytes the derivation does not take change nothing.
  Bytes unused = material_;
  // Byte 9 is not a multiple of 4, so the derivation never reads it and both ciphers must produce
  // the same bytes.
  unused[9] ^= 1;
  const Crypt a(material_.data(), nullptr, nullptr, kCryptAesDerived);
  const Crypt b(unused.data(), nullptr, nullptr, kCryptAesDerived);
  Bytes ca(48), cb(48);
  int la = 32, lb = 32;
  ASSERT_TRUE(a.Encrypt(ca.data(), plain.data(), la));
  ASSERT_TRUE(b.Encrypt(cb.data(), plain.data(), lb));
  EXPECT_EQ(ca, cb);
}

TEST_F(CryptTest, StoredScheduleEnciphersAsTheKeyItCameFrom) {
  BlowfishContext ctx;
  ASSERT_TRUE(BlowfishInit(ctx, material_.data(), 128));
  Bytes sBoxes(kBlowfishSBoxBytes), pArray(kBlowfishPArrayBytes);
  // The key schedule is exported into separate S-box and P-array buffers. A Crypt built from those
  // buffers with a null key must encipher exactly like one built from the key.
  StoreBlowfishSchedule(ctx, sBoxes.data(), pArray.data());
  const Bytes plain = Pattern(48, 6);
  Bytes fromKey(48), fromStored(48);
  int l1 = 48, l2 = 48;
  ASSERT_TRUE(Crypt(material_.data(), nullptr, nullptr, kCryptBlowfish).Encrypt(fromKey.data(), plain.data(), l1));
  ASSERT_TRUE(Crypt(nullptr, sBoxes.data(), pArray.data(), kCryptBlowfish).Encrypt(fromStored.data(), plain.data(), l2));
  EXPECT_EQ(fromKey, fromStored);
}

// Two Blowfish ciphers built in opposite orders must each encipher under their own key. This shows
// the schedule belongs to each instance rather than to whichever was built last.
TEST_F(CryptTest, BlowfishCiphersKeepTheirOwnScheduleInAnyOrder) {
  const Bytes keyA = Pattern(128, 1), keyB = Pattern(128, 2), block = Pattern(8, 0);
  const auto encipher = [&](const Crypt& c) {
    Bytes out(8);
    int length = 8;
    c.Encrypt(out.data(), block.data(), length);
    return out;
  };
  Bytes aFirst, bSecond;
  {
    const Crypt a(keyA.data(), nullptr, nullptr, kCryptBlowfish);
    const Crypt b(keyB.data(), nullptr, nullptr, kCryptBlowfish);
    aFirst = encipher(a);
    bSecond = encipher(b);
  }
  const Crypt b(keyB.data(), nullptr, nullptr, kCryptBlowfish);
  const Crypt a(keyA.data(), nullptr, nullptr, kCryptBlowfish);
  EXPECT_NE(aFirst, bSecond);
  EXPECT_EQ(encipher(a), aFirst);
  EXPECT_EQ(encipher(b), bSecond);
}

TEST_F(CryptTest, SetCipherTypeTakesTheKeyFromTheRecord) {
  Bytes record = Pattern(200, 3);
  const Bytes plain = Pattern(32, 1);
  const auto encipher = [&](const Crypt& c, Bytes& out) {
    out.assign(64, 0);
    int length = 32;
    return c.Encrypt(out.data(), plain.data(), length);
  };
  Crypt empty;
  Bytes out, expected;
  // A default Crypt reports the Blowfish type but has no key, so Encrypt refuses.
  EXPECT_EQ(empty.GetType(), kCryptBlowfish);
  EXPECT_FALSE(encipher(empty, out)) << "no key yet";

  // The key is read at record offset 28. AES-derived needs 128 bytes there, so at least 156, and
  // the given-key type needs 32, so at least 60. That is why 155 and 59 are refused below.
  ASSERT_TRUE(empty.SetCipherType(kCryptAesDerived, record.data(), 156));
  EXPECT_EQ(empty.GetType(), kCryptAesDerived);
  ASSERT_TRUE(encipher(empty, out));
  ASSERT_TRUE(encipher(Crypt(record.data() + 28, nullptr, nullptr, kCryptAesDerived), expected));
  EXPECT_EQ(out, expected);

  ASSERT_TRUE(empty.SetCipherType(kCryptAesGivenKey, record.data(), 60));
  ASSERT_TRUE(encipher(empty, out));
  ASSERT_TRUE(encipher(Crypt(record.data() + 28, nullptr, nullptr, kCryptAesGivenKey), expected));
  EXPECT_EQ(out, expected);

  EXPECT_FALSE(empty.SetCipherType(kCryptAesDerived, record.data(), 155));
  // The type still changes on a refused call, from given-key to derived, but the cipher is left
  // without a key and refuses to encipher.
  EXPECT_EQ(empty.GetType(), kCryptAesDerived);
  EXPECT_FALSE(encipher(empty, out)) << "a cipher without its key refuses";
  EXPECT_FALSE(empty.SetCipherType(kCryptAesGivenKey, record.data(), 59));
  EXPECT_FALSE(encipher(empty, out));

  // A Blowfish cipher switched to AES and back keeps its schedule.
  Crypt proxy(material_.data(), nullptr, nullptr, kCryptBlowfish);
  ASSERT_TRUE(encipher(proxy, expected));
  ASSERT_TRUE(proxy.SetCipherType(kCryptAesDerived, record.data(), 200));
  // Switching back with a null record must restore the Blowfish schedule made at construction.
  ASSERT_TRUE(proxy.SetCipherType(kCryptBlowfish, nullptr, 0));
  ASSERT_TRUE(encipher(proxy, out));
  EXPECT_EQ(out, expected);
  ASSERT_TRUE(proxy.SetCipherType(0, nullptr, 0));
  ASSERT_TRUE(encipher(proxy, out));
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin())) << "type 0 copies";
}

}  // namespace
