#pragma once
#include <string>
#include <string_view>

// Value, port and address checks used by the configuration readers and the
// console's settings sheets.

// `value` when low <= value <= high, else `fallback`.
int RangeOrDefault(int value, int low, int high, int fallback);

// The absolute value; INT_MIN stays INT_MIN (it has no positive twin).
int AbsValue(int value);

// True for 1..65535.
bool IsValidPort(int port);

// True when `text`, with leading and trailing white space removed, is
// exactly "0.0.0.0" (listen on every local address).
bool IsAnyAddress(std::string_view text);

// False for null. True for any text that begins with "localhost" or
// "loopback". Otherwise true only for 7 to 15 characters, each a digit or a
// dot, exactly three dots, that parse as an IPv4 address other than
// 255.255.255.255 (which the classic parser cannot tell from an error).
bool IsValidIPAddress(const char* text);

// Splits a dotted address of at least 7 characters into the parts before
// the first, second and third dot and the rest ("1.2.3.4" gives 1, 2, 3, 4).
// Returns true when three dots were found; otherwise false with all four
// parts empty.
bool SplitIPAddress(std::string_view text, std::string& part1, std::string& part2,
                    std::string& part3, std::string& part4);
