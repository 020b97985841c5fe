/*
 * Tests the Blowfish code against numbers it does not take from its own tables. The initial P and
 * S tables are checked against pi's fraction, recomputed with Machin's formula in multi-word fixed
 * point. The published ECB and variable-key-length vectors run through both the block call, which
 * works on big-endian word values, and the buffer calls, which read this system's byte order.
 * Further tests show that only the first 72 key bytes matter, that the stored schedule is
 * little-endian words that load back exactly, and how the buffer calls round lengths, skip bytes
 * and reject bad arguments.
 */
#include "CommonOVLCrypto/Blowfish.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Hex.h"

namespace {

// The first `words` 32-bit words of pi's fraction, computed independently of
// the stored tables: pi = 16 atan(1/5) - 4 atan(1/239) in fixed point.
std::vector<std::uint32_t> PiFractionWords(std::size_t words) {
  // The two guard limbs absorb the truncation of repeated divisions, so the words that are
  // returned come out exact.
  const std::size_t limbs = words + 2;  // guard words
  using Number = std::vector<std::uint32_t>;  // limb 0 is the integer part
  // Long division from limb 0, the most significant, downward. Each remainder becomes the high
  // half of the next 64-bit dividend. For example, {1, 0} divided by 5 gives {0, 0x33333333}.
  const auto divide = [](Number& n, std::uint32_t d) {
    std::uint64_t rest = 0;
    for (auto& limb : n) {
      const std::uint64_t cur = rest << 32 | limb;
      limb = static_cast<std::uint32_t>(cur / d);
      rest = cur % d;
    }
  };
  // Works from the least significant limb upward. A negative sum borrows -1 into the next limb;
  // otherwise the carry is the bit above 32.
  const auto add = [](Number& a, const Number& b, bool subtract) {
    std::int64_t carry = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
      std::int64_t v = std::int64_t{a[i]} + (subtract ? -std::int64_t{b[i]} : std::int64_t{b[i]}) + carry;
      carry = v < 0 ? -1 : (v >> 32);
      a[i] = static_cast<std::uint32_t>(v);
    }
  };
  const auto isZero = [](const Number& n) {
    for (auto limb : n) {
      if (limb) return false;
    }
    return true;
  };
  // Sums factor times arctan(1/x) as factor/x - factor/(3x^3) + ..., with odd k subtracting. power
  // shrinks by x squared each step until it truncates to zero. 239 * 239 = 57121 still fits a
  // 32-bit divisor.
  const auto arctanInverse = [&](std::uint32_t x, std::uint32_t factor) {
    Number sum(limbs + 1, 0), power(limbs + 1, 0);
    power[0] = factor;
    divide(power, x);
    for (std::uint32_t n = 1, k = 0; !isZero(power); n += 2, ++k) {
      Number term = power;
      divide(term, n);
      add(sum, term, k % 2 == 1);
      divide(power, x * x);
    }
    return sum;
  };
  // Limb 0 ends up holding the integer 3, which the return skips so that only fraction words
  // remain.
  Number pi = arctanInverse(5, 16);
  add(pi, arctanInverse(239, 4), true);
  return std::vector<std::uint32_t>(pi.begin() + 1, pi.begin() + 1 + static_cast<long>(words));
}

TEST(BlowfishTest, InitialTablesAreTheHexDigitsOfPi) {
  // The words needed are the P words plus 4 * 256 S-box words, taken in that order.
  const auto pi = PiFractionWords(kBlowfishPWords + 1024);
  for (int i = 0; i < kBlowfishPWords; ++i) ASSERT_EQ(kBlowfishInitialP[i], pi[i]) << "P " << i;
  for (int b = 0; b < 4; ++b) {
    for (int i = 0; i < 256; ++i) {
      ASSERT_EQ(kBlowfishInitialS[b][i], pi[kBlowfishPWords + b * 256 + i]) << "S" << b << " " << i;
    }
  }
}

std::uint32_t BigEndian(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A published block (big-endian halves) in this system's byte order.
std::vector<unsigned char> SwapHalves(std::vector<unsigned char> block) {
  // Reverses each 4-byte half, so a published big-endian block becomes the bytes the buffer calls
  // read as the same two words on a little-endian system.
  std::reverse(block.begin(), block.begin() + 4);
  std::reverse(block.begin() + 4, block.end());
  return block;
}

struct Vector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// The published ECB vectors (key, clear, cipher; big-endian halves).
constexpr Vector kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The published variable-key-length vectors: key = the first n bytes of
// kLongKey, clear FEDCBA9876543210.
constexpr char kLongKey[] = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
constexpr const char* kKeyLengthCiphers[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

// Checks one vector through the block call (big-endian words) and through
// the buffer calls in this system's little-endian byte order.
void CheckVector(const std::vector<unsigned char>& key, const std::string& plainHex,
                 const std::string& cipherHex) {
  BlowfishContext ctx;
  ASSERT_TRUE(BlowfishInit(ctx, key.data(), static_cast<int>(key.size())));
  const auto plain = FromHex(plainHex), cipher = FromHex(cipherHex);
  std::uint32_t l = BigEndian(plain.data()), r = BigEndian(plain.data() + 4);
  BlowfishEncryptBlock(l, r, ctx);
  EXPECT_EQ(l, BigEndian(cipher.data())) << cipherHex;
  EXPECT_EQ(r, BigEndian(cipher.data() + 4)) << cipherHex;

  auto block = SwapHalves(plain);
  // Passed as a variable because BlowfishEncrypt can round it up; the buffer test below sees 13
  // become 16.
  int length = 8;
  BlowfishEncrypt(block.data(), block.data(), length, ctx);
  EXPECT_EQ(ToHex(block), ToHex(SwapHalves(cipher)));
  ASSERT_TRUE(BlowfishDecrypt(block.data(), block.data(), 8, 0, ctx));
  EXPECT_EQ(block, SwapHalves(plain));
}

TEST(BlowfishTest, PublishedEcbVectorsInTheSystemsByteOrder) {
  for (const Vector& v : kEcbVectors) CheckVector(FromHex(v.key), v.plain, v.cipher);
}

TEST(BlowfishTest, PublishedKeyLengthVectors) {
  const auto longKey = FromHex(kLongKey);
  // Key lengths 1 to 24 bytes of kLongKey, each checked against kKeyLengthCiphers[n - 1].
  for (std::size_t n = 1; n <= longKey.size(); ++n) {
    CheckVector(std::vector<unsigned char>(longKey.begin(), longKey.begin() + static_cast<long>(n)),
                "FEDCBA9876543210", kKeyLengthCiphers[n - 1]);
  }
}

TEST(BlowfishTest, OnlyTheFirst72KeyBytesTakePart) {
  std::vector<unsigned char> key(128);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 13 + 1);
  BlowfishContext base, late, early;
  BlowfishInit(base, key.data(), 128);
  auto changed = key;
  changed[100] ^= 1;
  BlowfishInit(late, changed.data(), 128);
  changed = key;
  changed[71] ^= 1;
  BlowfishInit(early, changed.data(), 128);
  // Flipping byte 100 leaves the whole context identical, while flipping byte 71 changes it. A
  // zero-length key is refused.
  EXPECT_EQ(std::memcmp(&base, &late, sizeof base), 0);
  EXPECT_NE(std::memcmp(&base, &early, sizeof base), 0);
  EXPECT_FALSE(BlowfishInit(base, key.data(), 0));
}

TEST(BlowfishTest, StoredScheduleIsLittleEndianWordsAndLoadsBack) {
  std::vector<unsigned char> key(128, 0x3C);
  BlowfishContext ctx, loaded;
  BlowfishInit(ctx, key.data(), 128);
  unsigned char sBoxes[kBlowfishSBoxBytes], pArray[kBlowfishPArrayBytes];
  StoreBlowfishSchedule(ctx, sBoxes, pArray);
  const auto le = [](const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  };
  // pArray + 68 is word 17, the last of 18 P words. sBoxes + 4092 is (3 * 256 + 255) * 4, the last
  // S-box word.
  EXPECT_EQ(le(pArray), ctx.pArray[0]);
  EXPECT_EQ(le(pArray + 68), ctx.pArray[17]);
  EXPECT_EQ(le(sBoxes + 4), ctx.sBoxes[0][1]);
  EXPECT_EQ(le(sBoxes + 4092), ctx.sBoxes[3][255]);
  LoadBlowfishSchedule(loaded, sBoxes, pArray);
  EXPECT_EQ(std::memcmp(&ctx, &loaded, sizeof ctx), 0);
}

TEST(BlowfishTest, BuffersRoundUpReadOnlyTheDataAndDropSkippedBytes) {
  std::vector<unsigned char> key(128, 0x77);
  BlowfishContext ctx;
  BlowfishInit(ctx, key.data(), 128);
  const unsigned char plain[13] = {'a', 'l', 'a', 'r', 'm', ' ', 'd', 'a', 't', 'a', '!', '?', '#'};
  unsigned char buffer[24];
  std::memset(buffer, 0xEE, sizeof buffer);
  int length = 13;
  // 13 bytes are rounded up to 16 through length, and buffer[16] keeps 0xEE.
  BlowfishEncrypt(plain, buffer, length, ctx);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(buffer[16], 0xEE) << "nothing written past the rounded length";
  unsigned char out[16];
  ASSERT_TRUE(BlowfishDecrypt(buffer, out, 16, 0, ctx));
  EXPECT_EQ(std::memcmp(out, plain, 13), 0);
  EXPECT_EQ(out[13] | out[14] | out[15], 0) << "the last block was filled with zeros";
  // Decrypting in place with skip 6 drops the first 6 of the 16 bytes, so the first 7 bytes that
  // remain are plain[6] to plain[12].
  ASSERT_TRUE(BlowfishDecrypt(buffer, buffer, 16, 6, ctx));
  EXPECT_EQ(std::memcmp(buffer, plain + 6, 7), 0);
  // Refused cases: a length that is not a multiple of 8, a skip beyond the length, a negative
  // skip, and a negative length.
  for (const auto& [len, skip] : {std::pair{12, 0}, std::pair{16, 17}, std::pair{16, -1}, std::pair{-8, 0}}) {
    EXPECT_FALSE(BlowfishDecrypt(buffer, out, len, skip, ctx)) << len << " " << skip;
  }
}

}  // namespace
