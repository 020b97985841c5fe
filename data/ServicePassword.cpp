/*
 * Protects, checks and seeds the built-in operator's password, kept as a machine-protected
 * registry value. Passwords become bytes through PasswordBytes and are protected or unprotected
 * through CryptProtect with the fixed entropy. Each plain-text buffer is wiped with explicit_bzero
 * before the function returns. SaveDefaultServicePassword reads the value first and writes the
 * default only when that read fails.
 */
#include "data/ServicePassword.h"

#include <openssl/crypto.h>
#include <string.h>

#include <string>

#include "data/CryptProtect.h"
#include "data/OperatorCheck.h"
#include "data/OperatorCode.h"
#include "foundation/ConfigFile.h"
#include "foundation/Utf16.h"

namespace {

constexpr char kProductKeyPath[] = "0";

}  // namespace

bool ProtectServicePassword(std::u16string_view password,
                            unsigned char (&blob)[kServicePasswordRoom], std::size_t& blobLength) {
  // The length is checked before the conversion, and plain is sized at two bytes per unit of the
  // longest allowed password.
  if (password.empty() || password.size() > kOperatorPasswordSize) return false;
  unsigned char plain[2 * kOperatorPasswordSize];
  const std::size_t plainLength = PasswordBytes(password, plain);
  const bool ok = CryptProtect().Protect(plain, plainLength, blob, sizeof blob, blobLength,
                                         kServicePasswordEntropy);
  explicit_bzero(plain, sizeof plain);
  return ok;
}

bool ServicePasswordMatches(const unsigned char* stored, std::size_t length,
                            std::u16string_view password) {
  // Empty, odd or over-long contents are refused by their length.
  unsigned char plain[2 * kOperatorPasswordSize + 1];
  // Goes in as the room, one byte more than any allowed password needs, and is then compared with
  // the typed length.
  std::size_t plainLength = sizeof plain;
  unsigned char typed[2 * kOperatorPasswordSize];
  const std::size_t typedLength = PasswordBytes(password, typed);
  // The checks stop at the first false one; the lengths are compared before CRYPTO_memcmp, whose
  // time does not depend on where the bytes differ.
  const bool matches = !password.empty() && password.size() <= kOperatorPasswordSize &&
                       CryptProtect().Unprotect(stored, length, plain, plainLength,
                                                kServicePasswordEntropy) &&
                       plainLength == typedLength &&
                       CRYPTO_memcmp(plain, typed, typedLength) == 0;
  explicit_bzero(plain, sizeof plain);
  explicit_bzero(typed, sizeof typed);
  return matches;
}

int SaveDefaultServicePassword() {
  ConfigFile config;
  unsigned char blob[kServicePasswordRoom];
  std::size_t length = 0;
  // A value that can be read counts as present whatever it holds, so a changed password is never
  // overwritten; the copy read is wiped.
  if (config.ReadRegBinary(kRegRootLocalMachine, kProductKeyPath, kServicePasswordValue, blob,
                           sizeof blob, length)) {
    explicit_bzero(blob, sizeof blob);
    return kServicePasswordPresent;
  }
  std::string defaultPassword = DefaultOperatorPassword();
  std::u16string password = ToUtf16(defaultPassword);
  // The write is tried only after protection worked, and either failure gives
  // kServicePasswordFailed.
  const bool written =
      ProtectServicePassword(password, blob, length) &&
      config.WriteRegBinary(kRegRootLocalMachine, kProductKeyPath, kServicePasswordValue, blob,
                            length);
  // Both copies of the default, UTF-8 and UTF-16, are wiped along with the protected blob.
  explicit_bzero(defaultPassword.data(), defaultPassword.size());
  explicit_bzero(password.data(), password.size() * sizeof(char16_t));
  explicit_bzero(blob, sizeof blob);
  return written ? kServicePasswordWritten : kServicePasswordFailed;
}
