/*
 * Makes and checks salted PBKDF2 password codes and handles the plain default password.
 * MakeOperatorCode writes a random salt into the first 16 bytes and the hash into the rest.
 * OperatorCodeMatches takes the salt from a stored code, hashes the entered password under it and
 * compares the result in constant time. Temporary password and hash buffers are wiped after use.
 */
#include "data/OperatorCode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>

#include <algorithm>

#include "foundation/Utf16.h"
#include "platform/Random.h"

namespace {

// 48 - 16 = 32 bytes, the size of a SHA-256 output.
constexpr std::size_t kHashSize = kOperatorCodeSize - kOperatorCodeSaltSize;

bool UsablePassword(std::u16string_view password) {
  // Allows 1 to 24 units. A 25-unit password is refused here, whereas PasswordBytes alone would
  // cut it.
  return !password.empty() && password.size() <= kOperatorPasswordSize;
}

// PBKDF2-HMAC-SHA256 of the password's bytes.
bool Hash(std::u16string_view password, const unsigned char* salt, unsigned char* out) {
  unsigned char bytes[2 * kOperatorPasswordSize];
  const std::size_t length = PasswordBytes(password, bytes);
  // PKCS5_PBKDF2_HMAC returns 1 on success.
  const bool ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytes),
                                    static_cast<int>(length), salt,
                                    kOperatorCodeSaltSize, kOperatorCodeIterations, EVP_sha256(),
                                    kHashSize, out) == 1;
  explicit_bzero(bytes, sizeof bytes);
  return ok;
}

}  // namespace

std::size_t PasswordBytes(std::u16string_view password,
                          unsigned char (&out)[2 * kOperatorPasswordSize]) {
  // Example: u"Ab" writes 41 00 62 00 and returns 4.
  const std::size_t units = std::min(password.size(), kOperatorPasswordSize);
  for (std::size_t i = 0; i < units; ++i) {
    out[2 * i] = static_cast<unsigned char>(password[i] & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>(password[i] >> 8);
  }
  return 2 * units;
}

bool MakeOperatorCode(std::u16string_view password, unsigned char (&code)[kOperatorCodeSize]) {
  if (UsablePassword(password) && platform::FillRandom(code, kOperatorCodeSaltSize) &&
      Hash(password, code, code + kOperatorCodeSaltSize)) {
    return true;
  }
  // Any failure wipes a partly written salt or hash.
  explicit_bzero(code, sizeof code);
  return false;
}

bool OperatorCodeMatches(std::u16string_view password, const StoredOperatorCode& code) {
  // Only an exact 48-byte length is accepted, so a 49-byte, cut or NULL value is refused before
  // any hashing.
  if (!UsablePassword(password) || code.length != kOperatorCodeSize) return false;
  unsigned char hash[kHashSize];
  const bool matches = Hash(password, code.bytes, hash) &&
                       CRYPTO_memcmp(hash, code.bytes + kOperatorCodeSaltSize, kHashSize) == 0;
  explicit_bzero(hash, sizeof hash);
  return matches;
}

bool IsPlainDefault(std::u16string_view name, const unsigned char* stored, std::size_t length,
                    std::string_view defaultPassword) {
  if (name != kBuiltInOperatorName || defaultPassword.empty() || stored == nullptr) return false;
  std::size_t end = 0;
  while (end < length && stored[end] != 0) ++end;
  while (end > 0 && stored[end - 1] == ' ') --end;
  // The bytes are compared only when the lengths are equal.
  return end == defaultPassword.size() &&
         CRYPTO_memcmp(stored, defaultPassword.data(), end) == 0;
}

bool DefaultPasswordMatches(std::u16string_view entered, std::string_view defaultPassword) {
  // The default is converted to UTF-16 so that the entered units are compared one for one, after
  // checking that the sizes are equal.
  std::u16string expected = ToUtf16(defaultPassword);
  const bool matches =
      !entered.empty() && entered.size() == expected.size() &&
      CRYPTO_memcmp(entered.data(), expected.data(), entered.size() * sizeof(char16_t)) == 0;
  explicit_bzero(expected.data(), expected.size() * sizeof(char16_t));
  return matches;
}
