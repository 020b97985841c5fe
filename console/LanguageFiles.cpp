/*
 * Turns the four hexadecimal digits in a language file's name into its numeric id.
 */
#include "console/LanguageFiles.h"

#include <cctype>

std::optional<int> LanguageIdFromFileName(std::string_view fileName) {
  constexpr std::string_view kStem = "PCZarnRes_";
  constexpr std::string_view kExtension = ".txt";
  // The name must be exactly 18 characters: 10 for the stem, 4 digits and 4 for the extension.
  // Example: PCZarnRes_0409.txt gives 0x0409, that is 1033.
  if (fileName.size() != kStem.size() + 4 + kExtension.size()) return std::nullopt;
  if (fileName.substr(0, kStem.size()) != kStem) return std::nullopt;
  if (fileName.substr(kStem.size() + 4) != kExtension) return std::nullopt;
  int id = 0;
  for (char c : fileName.substr(kStem.size(), 4)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Lower-case digits are accepted because toupper maps them before 'A' is subtracted.
    id = id * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return id;
}
