/*
 * Checks the Rijndael class against known-answer vectors, its return codes and its PKCS#7 padding
 * handling. Init takes a mode, a key, a key-length code and an optional IV, and must succeed
 * before any other call; code c gives 10+2c rounds. EncryptBlocks and DecryptBlocks take a length
 * in bits and return the bits processed, starting again from the IV on every call. The padded
 * calls take bytes and return the resulting byte count or an error code.
 */
#include "CommonOVLCrypto/Rijndael.h"

#include <vector>

#include <gtest/gtest.h>

#include "Hex.h"

namespace {

// SP 800-38A, the AES-256 examples.
const char kKey[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char kIv[] = "000102030405060708090a0b0c0d0e0f";
const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

TEST(RijndaelTest, PublishedAes256Vectors) {
  struct Case {
    int mode;
    const char* cipher;
  };
  const Case cases[] = {
      {kRijndaelModeEcb,
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
      {kRijndaelModeCbc,
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
      // CFB-1 as computed by OpenSSL's own command line.
      {kRijndaelModeCfb1,
       "9029c2ba5b7d440b562023deec3de5928e4fd76528e8cc3a548a0a49edf001d0"
       "d163541e6192479f27fe19a4f75d600de033103f1d2bc1794ce1cf1464c0603b"},
  };
  const auto key = FromHex(kKey), iv = FromHex(kIv), plain = FromHex(kPlain);
  for (const Case& c : cases) {
    Rijndael aes;
    // Key-length code 2 selects a 32-byte key and 14 rounds.
    ASSERT_EQ(aes.Init(c.mode, key.data(), 2, iv.data()), 0);
    EXPECT_EQ(aes.Rounds(), 14);
    std::vector<unsigned char> out(plain.size()), back(plain.size());
    // 512 bits are the four 16-byte blocks of the plaintext.
    EXPECT_EQ(aes.EncryptBlocks(plain.data(), 512, out.data()), 512);
    EXPECT_EQ(ToHex(out), c.cipher) << c.mode;
    // Each call starts again from the IV.
    EXPECT_EQ(aes.EncryptBlocks(plain.data(), 512, out.data()), 512);
    EXPECT_EQ(ToHex(out), c.cipher) << c.mode;
    EXPECT_EQ(aes.DecryptBlocks(out.data(), 512, back.data()), 512);
    EXPECT_EQ(back, plain);
  }
}

TEST(RijndaelTest, Fips197BlockAndBitCounts) {
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto plain = FromHex("00112233445566778899aabbccddeeff");
  Rijndael aes;
  ASSERT_EQ(aes.Init(kRijndaelModeEcb, key.data(), 2, nullptr), 0);
  unsigned char out[16], back[16];
  ASSERT_EQ(aes.EncryptBlock(plain.data(), out), 0);
  EXPECT_EQ(ToHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
  ASSERT_EQ(aes.DecryptBlock(out, back), 0);
  EXPECT_EQ(std::vector<unsigned char>(back, back + 16), plain);

  // A bit count covers only its whole 128-bit blocks.
  std::vector<unsigned char> data(48, 0xAB);
  // 300 bits hold two whole 128-bit blocks (256 bits), so bytes 0..31 change and byte 32 keeps
  // 0xAB. 127 bits hold no whole block, so nothing is processed.
  EXPECT_EQ(aes.EncryptBlocks(data.data(), 300, data.data()), 256);
  EXPECT_NE(data[31], 0xAB);
  EXPECT_EQ(data[32], 0xAB);
  EXPECT_EQ(aes.EncryptBlocks(data.data(), 127, data.data()), 0);
}

TEST(RijndaelTest, InitAndCallCodes) {
  const unsigned char key[32] = {1};
  Rijndael aes;
  unsigned char block[32] = {};
  EXPECT_EQ(aes.Status(), kRijndaelNotInitialised);
  // Before a successful Init, every cipher call returns kRijndaelNotReady.
  EXPECT_EQ(aes.EncryptBlocks(block, 128, block), kRijndaelNotReady);
  EXPECT_EQ(aes.DecryptBlocks(block, 128, block), kRijndaelNotReady);
  EXPECT_EQ(aes.EncryptPadded(block, 4, block), kRijndaelNotReady);
  EXPECT_EQ(aes.DecryptPadded(block, 16, block), kRijndaelNotReady);
  EXPECT_EQ(aes.EncryptBlock(block, block), kRijndaelNotReady);
  // Mode 3 and -1 are refused, as are key code 3 and a null key. None of these failed calls moves
  // the status out of kRijndaelNotInitialised.
  EXPECT_EQ(aes.Init(3, key, 2, nullptr), kRijndaelBadMode);
  EXPECT_EQ(aes.Init(-1, key, 2, nullptr), kRijndaelBadMode);
  EXPECT_EQ(aes.Init(kRijndaelModeCbc, key, 3, nullptr), kRijndaelBadKeyLength);
  EXPECT_EQ(aes.Init(kRijndaelModeCbc, nullptr, 2, nullptr), kRijndaelNoKey);
  EXPECT_EQ(aes.Status(), kRijndaelNotInitialised);
  for (const int code : {0, 1, 2}) {
    ASSERT_EQ(aes.Init(kRijndaelModeCbc, key, code, nullptr), 0);
    EXPECT_EQ(aes.Rounds(), 10 + 2 * code);
    EXPECT_EQ(aes.Status(), kRijndaelReady);
  }
  ASSERT_EQ(aes.Init(kRijndaelModeCfb1, key, 2, nullptr), 0);
  // Once Init succeeds in CFB-1 mode, the padded calls refuse it as a bad mode.
  EXPECT_EQ(aes.EncryptPadded(block, 4, block), kRijndaelBadMode);
  EXPECT_EQ(aes.DecryptPadded(block, 16, block), kRijndaelBadMode);
}

TEST(RijndaelTest, PaddedLengthsRoundTrip) {
  const unsigned char key[32] = {9, 8, 7};
  for (const int mode : {kRijndaelModeEcb, kRijndaelModeCbc}) {
    Rijndael aes;
    ASSERT_EQ(aes.Init(mode, key, 2, nullptr), 0);
    for (const int length : {0, 1, 15, 16, 17, 30, 32}) {
      std::vector<unsigned char> plain(static_cast<std::size_t>(length));
      for (int i = 0; i < length; ++i) plain[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 1);
      std::vector<unsigned char> out(static_cast<std::size_t>(length) + 16);
      const int padded = aes.EncryptPadded(plain.data(), length, out.data());
      // Padding always adds a block's worth or less: 15 gives 16, 16 gives 32 and 0 gives 16.
      EXPECT_EQ(padded, (length / 16 + 1) * 16) << length;
      std::vector<unsigned char> back(out.size());
      EXPECT_EQ(aes.DecryptPadded(out.data(), padded, back.data()), length);
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin())) << length;
    }
  }
}

TEST(RijndaelTest, BadPaddingIsRefusedButTheBlocksAreDeciphered) {
  const unsigned char key[32] = {5};
  Rijndael aes;
  ASSERT_EQ(aes.Init(kRijndaelModeCbc, key, 2, nullptr), 0);
  struct Case {
    const char* what;
    std::vector<unsigned char> lastBlock;
  };
  std::vector<unsigned char> mixed(16, 4);
  mixed[13] = 3;
  const Case cases[] = {
      {"last byte 0", std::vector<unsigned char>(16, 0)},
      {"last byte 17", std::vector<unsigned char>(16, 17)},
      {"mixed pad bytes", mixed},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> plain(32, 'x');
    // The raw last block acts as its own padding: 0 and 17 fall outside 1..16, and mixed has one 3
    // among the trailing 4s.
    std::copy(c.lastBlock.begin(), c.lastBlock.end(), plain.begin() + 16);
    std::vector<unsigned char> cipher(32), back(32);
    ASSERT_EQ(aes.EncryptBlocks(plain.data(), 256, cipher.data()), 256);
    EXPECT_EQ(aes.DecryptPadded(cipher.data(), 32, back.data()), kRijndaelBadData) << c.what;
    // The padding is refused, yet back still holds every deciphered block.
    EXPECT_EQ(back, plain) << c.what;
  }
  std::vector<unsigned char> data(32, 1), untouched = data;
  // 0, 15 and 31 are not positive multiples of 16, so the in-place call must refuse and leave the
  // data unchanged.
  for (const int length : {0, 15, 31}) {
    EXPECT_EQ(aes.DecryptPadded(data.data(), length, data.data()), kRijndaelBadData) << length;
    EXPECT_EQ(data, untouched);
  }
  EXPECT_EQ(Pkcs7PlainLength(mixed.data(), 16), kRijndaelBadData);
  std::vector<unsigned char> full(16, 16);
  // A block of sixteen 16s is all padding, which leaves 0 plain bytes.
  EXPECT_EQ(Pkcs7PlainLength(full.data(), 16), 0);
}

}  // namespace
