#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Conversions between the system's UTF-16 texts (char16_t) and the UTF-8
// texts of wire messages, trace, logs and files. Malformed input (a stray
// surrogate, a bad UTF-8 sequence) becomes U+FFFD; nothing fails.

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// The longest prefix of `text` of at most maxUnits UTF-16 units that does
// not end between the two halves of a surrogate pair.
std::u16string_view CutUtf16(std::u16string_view text, std::size_t maxUnits);

// The length of a terminated UTF-16 text; 0 for null.
std::size_t Utf16Length(const char16_t* text);
