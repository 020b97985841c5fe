#include "foundation/TextBounds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::size_t CopyBounded(char* buffer, std::size_t size, std::string_view text) {
  if (size == 0) return 0;
  const std::string_view cut = CutUtf8(text, size - 1);
  std::memcpy(buffer, cut.data(), cut.size());
  buffer[cut.size()] = '\0';
  return cut.size();
}

std::string FormatBoundedV(std::size_t maxBytes, const char* format, std::va_list args) {
  // Formatted in place with one byte beyond the cut (the string's own
  // terminator takes vsnprintf's), so that CutUtf8 sees whether a
  // character goes on there.
  std::string text(maxBytes + 1, '\0');
  const int n = std::vsnprintf(text.data(), text.size() + 1, format, args);
  if (n <= 0) return {};
  text.resize(std::min(static_cast<std::size_t>(n), text.size()));
  text.resize(CutUtf8(text, maxBytes).size());
  return text;
}

std::string FormatBounded(std::size_t maxBytes, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = FormatBoundedV(maxBytes, format, args);
  va_end(args);
  return text;
}

std::string ReplaceControls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}
