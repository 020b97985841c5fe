#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "data/OperatorRec.h"

// The stored password code of a database operator: a 16-byte random salt
// and then the 32-byte PBKDF2-HMAC-SHA256 of the password's UTF-16 units
// (little-endian, no terminator) under that salt, kOperatorCodeIterations
// rounds: kOperatorCodeSize bytes in all. The code cannot be turned back
// into the password, and equal passwords give different codes.
inline constexpr std::size_t kOperatorCodeSaltSize = 16;
inline constexpr int kOperatorCodeIterations = 600000;

// The password's UTF-16 units as little-endian bytes, at most
// kOperatorPasswordSize units of it; returns the bytes written.
std::size_t PasswordBytes(std::u16string_view password,
                          unsigned char (&out)[2 * kOperatorPasswordSize]);

// Makes a new code for `password` with a fresh salt. False, with `code`
// zeroed, when the password is empty or longer than kOperatorPasswordSize
// units, or the random source or the hash fails.
bool MakeOperatorCode(std::u16string_view password, unsigned char (&code)[kOperatorCodeSize]);

// True when `code` is a code of kOperatorCodeSize bytes made from
// `password` (compared in constant time). False for any other length, and
// for an empty password or one longer than kOperatorPasswordSize units.
bool OperatorCodeMatches(std::u16string_view password, const StoredOperatorCode& code);

// The default check: true when the operator is named `builtInName` exactly
// and its stored value, read as 8-bit text up to its first zero byte with
// trailing blanks removed, is `defaultPassword` (not empty), the plain
// default an installation may leave. Whether the entered password then
// passes is DefaultPasswordMatches.
bool IsPlainDefault(std::u16string_view name, const unsigned char* stored, std::size_t length,
                    std::string_view defaultPassword);
// The entered password equals the default, compared as UTF-16 (so no
// character is folded onto another) in constant time.
bool DefaultPasswordMatches(std::u16string_view entered, std::string_view defaultPassword);

// The name of the built-in operator, who needs no database.
inline constexpr char16_t kBuiltInOperatorName[] = u"Orvalink";
