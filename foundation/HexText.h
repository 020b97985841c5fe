#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Hexadecimal and MAC conversions. A MAC is 6 bytes; its text is 12
// hexadecimal digits.

// Writes the 6 bytes at `mac` as 12 lower-case hex digits and a terminator.
void MACToText(const std::uint8_t* mac, char (&out)[13]);

// Writes n bytes as 2n upper-case hex digits and a terminator into
// out[outSize], converting only as many bytes as fit. Returns the bytes
// converted (n when out holds 2n+1 characters).
std::size_t BytesToHexText(const std::uint8_t* bytes, std::size_t n, char* out,
                           std::size_t outSize);

// Parses hex.size()/2 pairs of hex digits (an odd last digit is ignored) into
// out[outSize], at most outSize bytes. Returns the bytes written, or -1 when
// a pair holds a character that is not a hex digit (the bytes before it are
// written).
int HexTextToBytes(std::string_view hex, std::uint8_t* out, std::size_t outSize);

// Parses the first 12 characters of `text` into the 6 bytes at `mac`.
// Returns false, leaving `mac` untouched, when there are fewer than 12
// characters or one of them is not a hex digit.
bool MACTextToBytes(std::string_view text, std::uint8_t* mac);

// Parses the first 4 hex characters of `text` as a 16-bit value, the first
// pair the high byte ("01A2" gives 0x01A2); used for account numbers kept as
// 4 hex digits. Returns false, leaving `out` untouched, for shorter or
// non-hex text.
bool HexTextToWord(std::string_view text, std::int32_t& out);
