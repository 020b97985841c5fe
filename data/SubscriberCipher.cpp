/*
 * Enciphers and deciphers subscriber and installer keys with one scheme: a kCryptAesDerived Crypt
 * keyed from the upper half of the working key table, a fresh 16-byte random vector in front of
 * the cipher text, and PKCS#7 padding checked after deciphering. A deciphered subscriber key is
 * also turned into a Blowfish schedule. Each call fetches the key table afresh and fails when it
 * cannot.
 */
#include "data/SubscriberCipher.h"

#include <cstring>

#include "CommonOVLCrypto/Blowfish.h"
#include "CommonOVLCrypto/Crypt.h"
#include "CommonOVLCrypto/KeyTables.h"
#include "platform/Random.h"

namespace {

constexpr int kIvSize = 16;
constexpr int kAesBlock = 16;
// Key bytes 128 to 255 seed the Blowfish schedule; the whole 256 bytes are copied as they are.
constexpr int kScheduleKeyOffset = 128;
constexpr int kScheduleKeyLength = 128;

// Enciphers plain[length] under a fresh vector into out: vector, then the
// padded cipher text.
bool EncryptWithVector(const std::uint8_t* plain, int length, std::uint8_t* out) {
  KeyTable table;
  if (!WorkingKeyTable(table)) return false;
  std::uint8_t iv[kIvSize];
  if (!platform::FillRandom(iv, sizeof iv)) return false;
  Crypt aes(table.data() + kKeyTableUpperHalf, nullptr, nullptr, kCryptAesDerived, iv);
  int outLength = length;
  // out must hold the vector plus the padded text. For example, 256 key bytes pad to 272, which is
  // 288 with the vector, and 10 installer characters pad to 16, which is 32.
  if (!aes.Encrypt(out + kIvSize, plain, outLength)) return false;
  std::memcpy(out, iv, kIvSize);
  return true;
}

// Deciphers stored[kIvSize + cipherLength] into plain and checks the PKCS#7
// padding. Returns the plain length, or -1.
int DecryptWithVector(const std::uint8_t* stored, int cipherLength, std::uint8_t* plain) {
  KeyTable table;
  if (!WorkingKeyTable(table)) return -1;
  // The stored bytes begin with the vector.
  Crypt aes(table.data() + kKeyTableUpperHalf, nullptr, nullptr, kCryptAesDerived, stored);
  std::uint8_t work[kSecureKeyBlobSize];
  // The work buffer holds kSecureKeyBlobSize bytes, so cipherLength must not exceed that.
  std::memcpy(work, stored + kIvSize, cipherLength);
  if (!aes.Decrypt(plain, work, cipherLength, 0)) return -1;
  // For example, a 256-byte key padded to 272 ends in sixteen bytes of value 16, and the function
  // answers 272 - 16 = 256.
  int pad = plain[cipherLength - 1];
  if (pad < 1 || pad > kAesBlock) return -1;
  for (int i = cipherLength - pad; i < cipherLength; ++i) {
    if (plain[i] != pad) return -1;
  }
  return cipherLength - pad;
}

}  // namespace

void MakeBlowfishSchedule(const std::uint8_t key[SubscriberKeys::kKeySize], SubscriberKeys& keys) {
  BlowfishContext ctx;
  BlowfishInit(ctx, key + kScheduleKeyOffset, kScheduleKeyLength);
  std::memcpy(keys.keyData, key, SubscriberKeys::kKeySize);
  StoreBlowfishSchedule(ctx, keys.sBoxes, keys.pArray);
}

bool EncryptSubscriberKey(const std::uint8_t key[SubscriberKeys::kKeySize],
                          std::uint8_t blob[kSecureKeyBlobSize]) {
  return EncryptWithVector(key, SubscriberKeys::kKeySize, blob);
}

bool DecryptSubscriberKeys(const std::uint8_t blob[kSecureKeyBlobSize], SubscriberKeys& keys) {
  std::uint8_t plain[kSecureKeyBlobSize - kIvSize];
  if (DecryptWithVector(blob, kSecureKeyBlobSize - kIvSize, plain) !=
      static_cast<int>(SubscriberKeys::kKeySize)) {
    return false;
  }
  MakeBlowfishSchedule(plain, keys);
  return true;
}

bool EncryptInstallerKey(const char key[kInstallerKeyLength],
                         std::uint8_t stored[kStoredInstallerKeySize]) {
  return EncryptWithVector(reinterpret_cast<const std::uint8_t*>(key), kInstallerKeyLength, stored);
}

bool DecryptInstallerKey(const std::uint8_t stored[kStoredInstallerKeySize],
                         char out[kInstallerKeyLength + 1]) {
  std::uint8_t plain[kAesBlock];
  // One AES block: 32 stored bytes minus the 16-byte vector.
  if (DecryptWithVector(stored, kStoredInstallerKeySize - kIvSize, plain) != kInstallerKeyLength) {
    return false;
  }
  for (int i = 0; i < kInstallerKeyLength; ++i) {
    if (plain[i] < 0x20 || plain[i] > 0x7E) return false;
  }
  std::memcpy(out, plain, kInstallerKeyLength);
  out[kInstallerKeyLength] = '\0';
  return true;
}
