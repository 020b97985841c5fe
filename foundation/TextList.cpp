/*
 * Splits a separator-terminated list text into strings and joins strings back into a fixed buffer,
 * bounding every entry with CutUtf8 so no piece ends inside a UTF-8 character.
 */
#include "foundation/TextList.h"

#include <cstring>

#include "foundation/TextBounds.h"

namespace {

constexpr std::size_t kMaxPiece = 1023;
constexpr std::size_t kMaxJoinedString = 255;

}  // namespace

void SplitTextToList(std::string_view text, std::vector<std::string>& list,
                     std::string_view separator) {
  if (separator.empty()) {
    if (!text.empty()) list.emplace_back(CutUtf8(text, kMaxPiece));
    return;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t found = text.find(separator, start);
    const std::size_t end = found == std::string_view::npos ? text.size() : found;
    // An empty piece, as at the second ';' of "a;;c", ends the list.
    if (end == start) return;
    list.emplace_back(CutUtf8(text.substr(start, end - start), kMaxPiece));
    if (found == std::string_view::npos) return;
    start = found + 1;
  }
}

std::size_t JoinListText(char* out, std::size_t size, const std::vector<std::string>& strings,
                         std::string_view separator) {
  if (size == 0) return 0;
  std::size_t length = 0;
  for (const std::string& entry : strings) {
    const std::string_view cut = CutUtf8(entry, kMaxJoinedString);
    // The 1 keeps room for the terminator: with size 8, separator ";" and entries "abc" and "de",
    // the first needs 5 and leaves length 4, and the second needs exactly 8 and leaves length 7.
    if (length + cut.size() + separator.size() + 1 > size) break;
    std::memcpy(out + length, cut.data(), cut.size());
    length += cut.size();
    std::memcpy(out + length, separator.data(), separator.size());
    length += separator.size();
  }
  out[length] = '\0';
  return length;
}
