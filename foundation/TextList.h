#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Lists kept as one text with a separator after each entry, such as the
// software-update URLs ("url;url;").

// Appends to `list` each non-empty piece of `text` between separators, each
// cut to 1023 bytes (never inside a UTF-8 character). The search for the
// next piece starts one character past the start of the separator found.
// Splitting stops at the end of the text or at the first empty piece, so two
// separators in a row end the list ("a;b;;c" gives a and b). An empty
// separator yields the whole text as one piece.
void SplitTextToList(std::string_view text, std::vector<std::string>& list,
                     std::string_view separator);

// Writes the strings into out[size] as a terminated text, each cut to 255
// bytes and followed by the separator, as long as the whole entry and the
// terminator fit; stops at the first entry that does not. Returns the length
// written (0 for size 0, where nothing is written).
std::size_t JoinListText(char* out, std::size_t size, const std::vector<std::string>& strings,
                         std::string_view separator);
