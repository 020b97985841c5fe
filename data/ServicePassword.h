#pragma once
#include <cstddef>
#include <string_view>

#include "data/OperatorRec.h"

// The built-in operator's password as the registry value "OVL_PASSWORD_"
// (under the product key) keeps it: its UTF-16 units, no terminator,
// protected for this machine (CryptProtect) with kServicePasswordEntropy.

// The entropy of the protected password (used with its terminating zero).
inline constexpr char kServicePasswordEntropy[] = "k3pwzq81dhsnc0ja";
// The value's name and the most bytes it holds.
inline constexpr char kServicePasswordValue[] = "OVL_PASSWORD_";
inline constexpr std::size_t kServicePasswordRoom = 256;

// Protects `password` (1 to kOperatorPasswordSize units) into
// blob[kServicePasswordRoom]. True, with blobLength set, when it worked;
// false for a password of another length or a failed protection.
bool ProtectServicePassword(std::u16string_view password,
                            unsigned char (&blob)[kServicePasswordRoom], std::size_t& blobLength);

// True when stored[length] unprotects to exactly `password`'s units
// (compared in constant time). False when it cannot be unprotected (another
// machine key, a changed value, the plain default) or differs.
bool ServicePasswordMatches(const unsigned char* stored, std::size_t length,
                            std::u16string_view password);

// Results of SaveDefaultServicePassword.
inline constexpr int kServicePasswordWritten = 0;
inline constexpr int kServicePasswordFailed = 1;
inline constexpr int kServicePasswordPresent = 2;

// Leaves the built-in operator as a new installation has it: when
// "OVL_PASSWORD_" cannot be read, writes the installation's default
// password (DEFAULT_OPERATOR_PASSWORD of the installation file) into it,
// protected as above, never in the clear. A readable value (a changed
// password, or the default already written) is never replaced. Requires the
// machine key and the product key of the registry store (the setup makes
// both). Returns kServicePasswordWritten, kServicePasswordPresent, or
// kServicePasswordFailed when the installation file, the protection or the
// write failed.
int SaveDefaultServicePassword();
