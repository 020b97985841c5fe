#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

// The longest prefix of `text` of at most maxBytes bytes that does not end
// inside a UTF-8 character.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// Copies `text` into buffer[size] as a terminated string, cut with CutUtf8
// to size-1 bytes. Does nothing when size is 0. Returns the bytes copied.
std::size_t CopyBounded(char* buffer, std::size_t size, std::string_view text);

// The printf-formatted text of `format`, cut with CutUtf8 to maxBytes bytes.
std::string FormatBounded(std::size_t maxBytes, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::string FormatBoundedV(std::size_t maxBytes, const char* format, std::va_list args)
    __attribute__((format(printf, 2, 0)));

// `text` with every control character (below 0x20, and 0x7F) replaced by '?',
// so outside input cannot forge or break log lines.
std::string ReplaceControls(std::string_view text);
